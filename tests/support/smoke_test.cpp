/*
 * Proves the encoder state header compiles and EncoderState is larger than FrameSideInfo.
 */
#include <gtest/gtest.h>

#include "encoder/state.h"

TEST(Skeleton, StateComposes) { EXPECT_GT(sizeof(EncoderState), sizeof(FrameSideInfo)); }
