// The CSV writer alone, without the driver: start_report may run more than
// once in one process (the fuzz targets do), and each run must take its
// quoting from its own options.
#include <gtest/gtest.h>

#include <string>

#include "devu_writer.h"

extern text_t (*csv_print)(int len, const char *bytes);

namespace {

int options(int msoft) {
    static int opts[OPT_COUNT];
    int defaults[OPT_COUNT] = {1, 1, 0, 2, 0, 0};
    for (int i = 0; i < OPT_COUNT; i++)
        opts[i] = defaults[i];
    opts[OPT_MSOFT] = msoft;
    outfile = stdout;
    start_report(opts);
    return 0;
}

TEST(CsvWriterRestart, QuotingFollowsTheLatestOptions) {
    options(1);
    EXPECT_EQ(std::string(csv_print(5, "a \"b\"").ptr), "a \"\"b\"\"");
    options(0);
    EXPECT_EQ(std::string(csv_print(5, "a \"b\"").ptr), "a\\040\\042b\\042");
}

}  // namespace
