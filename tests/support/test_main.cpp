// The main of every test binary. Local-time cases are written for Berlin, so the zone is
// fixed here and a binary run on its own reads the same as under ctest.
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
