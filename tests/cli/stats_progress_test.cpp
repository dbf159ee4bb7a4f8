/*
 * Checks the text of the per-plane statistics rows and of the progress line. FormatStatsRow prints
 * SNRs with two decimals and the scene-change flag as 0 or 1. It prints the threshold for every
 * plane but leaves the measured columns blank unless measured is set. FormatProgress adds a
 * percentage and time left only when the total is known.
 */
#include <gtest/gtest.h>

#include "cli/progress.h"
#include "cli/stats_csv.h"

namespace cli {
namespace {

TEST(Stats, RowsLeaveUnmeasuredColumnsEmpty) {
    EXPECT_STREQ(kStatsHeader, "frame,plane,snr_db,frame_snr_db,threshold,noise_level,scene_change\n");
    PlaneStats measured;
    measured.measured = true;
    measured.meanSnr = 31.256;
    measured.frameSnr = 29.9;
    measured.threshold = 9;
    measured.noiseLevel = 66;
    measured.sceneChange = 4;  // any nonzero flag
    // 31.256 rounds to 31.26, 29.9 is padded to 29.90, and sceneChange 4 prints as 1.
    EXPECT_EQ(FormatStatsRow(12, 'Y', measured), "12,Y,31.26,29.90,9,66,1\n");

    PlaneStats plain;
    plain.threshold = 10;
    plain.meanSnr = 5.0;  // stale values of a plane that was not analysed are not shown
    // Only threshold is printed; the snr, frame snr, noise and scene columns stay empty.
    EXPECT_EQ(FormatStatsRow(1, 'U', plain), "1,U,,,10,,\n");
}

TEST(Progress, ShowsPercentageAndTimeLeftOnlyWhenTheTotalIsKnown) {
    // 50 frames in 2.0 s is 25 fps, and 150 frames left take 6 s. 100 of 6100 is 1.6%, shown as
    // 1%, so the percentage is truncated. The 6000 frames left at 100 fps take 60 s, shown as
    // 1:00.
    EXPECT_EQ(FormatProgress(50, 200, 2.0), "frame 50/200 (25%), 25.0 fps, 0:06 left");
    EXPECT_EQ(FormatProgress(100, 6100, 1.0), "frame 100/6100 (1%), 100.0 fps, 1:00 left");
    // A total of -1 means unknown, so the line shows only the frame and the rate.
    EXPECT_EQ(FormatProgress(7, -1, 0.5), "frame 7, 14.0 fps");
    // With zero elapsed time the rate is 0.0 and time left is 0:00.
    EXPECT_EQ(FormatProgress(0, 10, 0.0), "frame 0/10 (0%), 0.0 fps, 0:00 left");
}

}  // namespace
}  // namespace cli
