#include <cstdio>

#include "build_info.h"

int main()
{
    std::printf("Pelm Portable Server %s\n", kPelmVersion);
    return 0;
}
