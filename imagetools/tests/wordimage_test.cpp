#include <gtest/gtest.h>
#include "imagetools/wordimagefile.h"
TEST(WordImageFile, Empty) { imagetools::WordImageFile f; EXPECT_EQ(f.size(), 0u); }
