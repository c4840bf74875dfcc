// Names of FAT directory entries as norvask shows them.
#pragma once

#include <cstdint>
#include <string_view>

namespace norvask {

// Writes the 8.3 form of an 11-byte name field into out (12 bytes) and
// returns its length: the base without trailing spaces, then "." and the
// extension without trailing spaces when that is not empty. A leading 0x05
// stands for 0xE5. A byte DOS never allows in a name (below 0x20, 0x7F,
// " * + , . / : ; < = > ? [ \ ] |, and a space in first place) becomes "_",
// so every name is a usable path component; the fields of "." and ".." stay.
int FormatFatName(const uint8_t field[11], char out[12]);

// True when two names are the same once ASCII letters are upper-cased.
bool SameFatName(std::string_view a, std::string_view b);

}  // namespace norvask
