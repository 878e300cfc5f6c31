#include "app/commands.h"

bool DispatchCommand(int, wchar_t**) {
    return false;
}
