// Stand-in for the start-at-login preference until the menus land.
#include "Tovrin.h"

bool Tovrin::IsRunAtLoginSet()
{
    return false;
}
