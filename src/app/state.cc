#include "app/state.h"

namespace norvask {

char Drive = ' ';
bool WrapFlag = false;
bool PrintFlag = false;
PathString OrigDir;
PathString RootPath;
PathString CurPath;
DirStackRec DirStack;
dos::DirEntry DirEntry;
int16_t ColumnCount = 0;

}  // namespace norvask
