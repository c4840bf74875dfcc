/*
 * Storage for the driver's shared variables; a blank Drive names no drive.
 */
#include "app/state.h"

namespace norvask {

char Drive = ' ';
PathString OrigDir;
PathString RootPath;
DirStackRec DirStack;
dos::DirEntry DirEntry;
int16_t ColumnCount = 0;

}  // namespace norvask
