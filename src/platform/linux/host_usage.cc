// The text of --help: what a new user sees first.
#include "platform/linux/host_options.h"

namespace norvask {

// Gives the help text as one constant string: the program's own options, the host options, how
// drives and output are chosen, and the exit statuses. The view points at a string literal, so it
// stays valid for the whole run and the caller frees nothing. The wording is not generated from
// the option table, so a changed option, default or limit has to be carried into the text by hand.
// ParseHostOptions merely records that help was asked for; showing the text is left to the code
// that acts on HostOptions::action.
std::string_view HostUsage() {
  // A raw string keeps quotes, backslashes and line breaks as typed. The text starts right behind
  // the opening parenthesis, so no blank line comes first, and it ends with a newline. A closing
  // parenthesis directly followed by a double quote would end it early, so the text must not
  // contain that pair. Three values repeat initial values from host_options.h: 64G is
  // kDefaultUnpackLimit (64 << 30 bytes), /dev/lp0 is kDefaultPrinter and 437 is the starting
  // codepage. The columns are aligned with spaces, which are part of the output.
  return R"(Usage: norvask [HOST-OPTION]... [/W] [/P] [DRIVE]
List every entry of a drive, directory by directory through the whole tree,
hidden, system and read-only files included, between a report header and a
line of the drive's used, free and total space.

The program's own options, read by position and in either case:
  /H               show the program's help screen and exit (first word only)
  /W               wide layout: names only, four to a row (first word only)
  /P               also send the listing to the printer LPT1
  DRIVE            the letter of the drive to list, such as D or d:
                   (default: the current drive, C)

Host options:
  --drive X=PATH   make PATH drive X: a directory, a FAT12/16/32 image file
                     or a CD-ROM (ISO 9660 image, CUE sheet, optical drive,
                     raw sectors, CloneCD .ccd, Alcohol .mds, Nero .nrg),
                     raw, in pieces .001, .002, ..., or in a VHD, VHDX,
                     VDI, VMDK, qcow2, EWF, IMD, TD0 or other floppy image,
                     compressed (gzip, xz, bzip2, zstd, lzip) or in an
                     archive (zip, 7z, rar, lha, cab, tar), or a block
                     device holding one; repeatable, and a later mapping of
                     the same letter replaces an earlier one
  --partition X=N  read drive X from partition N of its disk image, as Linux
                     numbers them: MBR 1 to 4 primary, 5 on logical drives;
                     GPT the entry N (default: a CD, else a bare file
                     system, else the first partition holding FAT or a CD)
  --member X=NAME  read drive X from the archive member NAME (any case, with
                     or without its folder), not the first image member
  --unpack-limit=N unpack at most N bytes of a member (default 64G; K, M,
                     G, T); a member over 64 MiB goes to $TMPDIR, unlinked
  --disk PATH      letter the FAT volumes of a whole disk (MBR or GPT) as DOS
                     does: repeatable; floppy images take A: and B:, then
                     from C: the first primary partition of each disk, the
                     logical drives of each disk, the other primaries; a
                     --drive mapping of the same letter wins; an archive
                     gives each of its image members
  --codepage=N     show names and text in DOS code page N and convert the
                     arguments to it (default 437; also 737, 775, 850-852,
                     855, 857, 858, 860-866, 869, 874)
  --printer=PATH   send LPT1 to PATH (default: /dev/lp0); a character device
                     gets code page 437 bytes, a regular file (created when
                     missing, appended to, never truncated) or - (standard
                     output) gets UTF-8 text as the screen shows it
  --help           display this help and exit
  --version        output version information and exit
  --               end the host options; every later word is the program's

A value may follow its option as the next word or after '=' (--drive D=a.img
and --drive=D=a.img are the same). Drive C is the directory norvask was
started in unless --drive C=... maps it elsewhere; a letter that is not
mapped names no drive. A path that cannot be read, or an image without a FAT
file system, is a drive without a disk. Drives are only read, never written.
The listing goes to the terminal, even with standard output redirected;
without a terminal it goes to standard output (setsid -w norvask | less).
To keep a copy, print it to a file: norvask --printer=listing.txt /P
A disk image with a primary FAT partition and two logical drives gives C:,
D: and E: as DOS letters them; to list E:, norvask --disk hd.img E

Exit status:
  0    the listing, the help screen or a drive report is complete
  2    a bad host option
  N    run-time error N, such as 152 (drive or printer not ready),
       159 (printer out of paper) or 160 (printer write fault)
  141  the output closed before the listing ended (its reader quit)
  255  Ctrl-C interrupted the listing
)";
}

}  // namespace norvask
