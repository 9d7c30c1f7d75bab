// Output selection: which routine each frame layout and requested pixel
// layout installs, the refused combinations, flags and MCU geometry.
#include <gtest/gtest.h>

#include <vector>

#include "pixels/fast_routines.h"
#include "pixels/output_select.h"
#include "pixels/plane_writers.h"
#include "pixel_test_props.h"

namespace {

using namespace qrl;
using qrl_test::PixelRig;
using Factors = std::vector<std::pair<int32_t, int32_t>>;

// Checks select_output, which reads a frame's per-component sampling factors, its JPEG and
// requested colour layouts, its channel count and the smoothing and scan flags, and installs one
// MCU routine in the rig's table. A table of rows drives the first test: each row gets a fresh
// PixelRig and a planted stale routine, and the installed pointer must then equal the row's
// routine. Further tests check the 0/1 flags and the MCU geometry that select_output writes, and
// the return codes for refused layouts and bad component counts. Each factor list gives
// (horizontal, vertical) sampling per component in frame order; for example, k420 is luma 2x2 with
// both chroma components 1x1.
const Factors k444 = {{1, 1}, {1, 1}, {1, 1}};
const Factors k420 = {{2, 2}, {1, 1}, {1, 1}};
const Factors k422 = {{2, 1}, {1, 1}, {1, 1}};
const Factors k411 = {{4, 1}, {1, 1}, {1, 1}};
const Factors k440 = {{1, 2}, {1, 1}, {1, 1}};
const Factors kOdd = {{1, 1}, {2, 2}, {1, 1}};
const Factors k4x1 = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
const Factors k4x420 = {{2, 2}, {1, 1}, {1, 1}, {2, 2}};
const Factors k4x422 = {{2, 1}, {1, 1}, {1, 1}, {2, 1}};
const Factors k4x440 = {{1, 2}, {1, 1}, {1, 1}, {1, 2}};
const Factors k4x440odd = {{1, 2}, {1, 1}, {1, 1}, {1, 1}};
const Factors kGray = {{1, 1}};
const Factors kGray22 = {{2, 2}};
const Factors kTwo = {{1, 1}, {1, 1}};
const Factors kTwo21 = {{2, 1}, {1, 1}};

// One expected selection: the frame's factors, the layouts and channel count handed to PixelRig,
// and the three flags set on the props before selecting. want is the routine that must be
// installed; a null want means select_output still returns JPEG_OK but leaves no routine in place.
struct Row {
    const char *name;
    Factors factors;
    int32_t jpeg_color, image_color, channels, smooth, partial, scans_done;
    McuFn want;
};

// Rows are grouped by whether the frame needs upsampling and conversion, upsampling only,
// conversion only, or neither, with the separate-scan rows last. The flags can switch the choice.
// On "420 rgb", smooth 1 installs mcu_planes_converted, while smooth 2 installs nothing. On "rgb
// 420 smooth", scans_done 1 moves the choice from mcu_scan_planes to mcu_frame_planes. A partial
// 4:2:0 frame returns to mcu_ycc_rgb_h2v2 once scans_done is 1.
const Row kRows[] = {
    // upsampling and conversion
    {"420 rgb", k420, COLOR_YCBCR, COLOR_RGB, 3, 0, 0, 0, mcu_ycc_rgb_h2v2},
    {"422 rgb", k422, COLOR_YCBCR, COLOR_RGB, 3, 0, 0, 0, mcu_ycc_rgb_h2v1},
    {"420 bgr", k420, COLOR_YCBCR, COLOR_BGR, 3, 0, 0, 0, mcu_ycc_bgr_h2v2},
    {"422 bgr", k422, COLOR_YCBCR, COLOR_BGR, 3, 0, 0, 0, mcu_ycc_bgr_h2v1},
    {"420 rgba", k420, COLOR_YCBCR, COLOR_CMYK, 4, 0, 0, 0, mcu_ycc_rgba_h2v2},
    {"422 rgba", k422, COLOR_YCBCR, COLOR_CMYK, 4, 0, 0, 0, mcu_ycc_rgba_h2v1},
    {"ycck 420", k4x420, COLOR_YCCK, COLOR_CMYK, 4, 0, 0, 0, mcu_ycck_cmyk_h2v2},
    {"ycck 422", k4x422, COLOR_YCCK, COLOR_CMYK, 4, 0, 0, 0, mcu_ycck_cmyk_h2v1},
    {"420 rgb smooth", k420, COLOR_YCBCR, COLOR_RGB, 3, 1, 0, 0, mcu_planes_converted},
    {"422 bgr smooth", k422, COLOR_YCBCR, COLOR_BGR, 3, 1, 0, 0, mcu_planes_converted},
    {"420 rgb smooth 2", k420, COLOR_YCBCR, COLOR_RGB, 3, 2, 0, 0, nullptr},
    {"411 rgb", k411, COLOR_YCBCR, COLOR_RGB, 3, 0, 0, 0, mcu_planes_converted},
    {"440 rgb", k440, COLOR_YCBCR, COLOR_RGB, 3, 0, 0, 0, mcu_ycc_rgb_h1v2},
    {"440 bgr", k440, COLOR_YCBCR, COLOR_BGR, 3, 0, 0, 0, mcu_ycc_bgr_h1v2},
    {"440 rgba", k440, COLOR_YCBCR, COLOR_CMYK, 4, 0, 0, 0, mcu_ycc_rgba_h1v2},
    {"ycck 440", k4x440, COLOR_YCCK, COLOR_CMYK, 4, 0, 0, 0, mcu_ycck_cmyk_h1v2},
    {"440 rgb smooth", k440, COLOR_YCBCR, COLOR_RGB, 3, 1, 0, 0, mcu_planes_converted},
    {"ycck 440, K 1x1", k4x440odd, COLOR_YCCK, COLOR_CMYK, 4, 0, 0, 0, mcu_planes_converted},
    {"chroma above luma", kOdd, COLOR_YCBCR, COLOR_RGB, 3, 0, 0, 0, mcu_planes_converted},
    {"411 rgb smooth 7", k411, COLOR_YCBCR, COLOR_RGB, 3, 7, 0, 0, mcu_planes_converted},
    {"420 rgb in 4 channels", k420, COLOR_YCBCR, COLOR_RGB, 4, 0, 0, 0, nullptr},
    // upsampling only
    {"rgb 420 to rgb", k420, COLOR_RGB, COLOR_RGB, 3, 0, 0, 0, mcu_interleave3_h2v2},
    {"rgb 422 to rgb", k422, COLOR_RGB, COLOR_RGB, 3, 0, 0, 0, mcu_interleave3_h2v1},
    {"rgb 420 smooth", k420, COLOR_RGB, COLOR_RGB, 3, 1, 0, 0, mcu_scan_planes},
    {"rgb 420 smooth multi", k420, COLOR_RGB, COLOR_RGB, 3, 1, 0, 1, mcu_frame_planes},
    {"rgb 420 smooth 3", k420, COLOR_RGB, COLOR_RGB, 3, 3, 0, 0, nullptr},
    {"rgb 411", k411, COLOR_RGB, COLOR_RGB, 3, 0, 0, 0, mcu_scan_planes},
    {"rgb 420 to bgr", k420, COLOR_RGB, COLOR_BGR, 3, 0, 0, 0, mcu_scan_planes},
    {"ycc 420 to gray", k420, COLOR_YCBCR, COLOR_GRAY, 1, 0, 0, 0, mcu_scan_planes},
    {"ycc 420 to gray multi", k420, COLOR_YCBCR, COLOR_GRAY, 1, 0, 0, 2, mcu_frame_planes},
    {"cmyk 420 to 4", k4x420, COLOR_CMYK, COLOR_CMYK, 4, 0, 0, 0, mcu_scan_planes},
    {"cmyk 420 to 3", k4x420, COLOR_CMYK, COLOR_RGB, 3, 0, 0, 0, mcu_scan_planes},
    {"two components upsampled", kTwo21, COLOR_OTHER, COLOR_OTHER, 2, 0, 0, 0, nullptr},
    {"rgb 420 to 2 channels", k420, COLOR_RGB, COLOR_OTHER, 2, 0, 0, 0, nullptr},
    // conversion only
    {"444 rgb", k444, COLOR_YCBCR, COLOR_RGB, 3, 0, 0, 0, mcu_ycc_rgb_h1v1},
    {"444 bgr", k444, COLOR_YCBCR, COLOR_BGR, 3, 0, 0, 0, mcu_ycc_bgr_h1v1},
    {"444 rgba", k444, COLOR_YCBCR, COLOR_CMYK, 4, 0, 0, 0, mcu_ycc_rgba_h1v1},
    {"ycck 444", k4x1, COLOR_YCCK, COLOR_CMYK, 4, 0, 0, 0, mcu_ycck_cmyk_h1v1},
    {"444 rgb smooth ignored", k444, COLOR_YCBCR, COLOR_RGB, 3, 1, 0, 0, mcu_ycc_rgb_h1v1},
    {"ycck 444 to rgb", k4x1, COLOR_YCCK, COLOR_RGB, 3, 0, 0, 0, nullptr},
    // neither
    {"gray", kGray, COLOR_GRAY, COLOR_GRAY, 1, 0, 0, 0, mcu_gray},
    {"gray sampled 2x2", kGray22, COLOR_GRAY, COLOR_GRAY, 1, 0, 0, 0, mcu_gray},
    {"gray to rgb", kGray, COLOR_GRAY, COLOR_RGB, 3, 0, 0, 0, mcu_copy_planes},
    {"gray 2x2 to cmyk", kGray22, COLOR_GRAY, COLOR_CMYK, 4, 0, 0, 0, mcu_copy_planes},
    {"two components", kTwo, COLOR_OTHER, COLOR_OTHER, 2, 0, 0, 0, mcu_copy_planes},
    {"444 to gray", k444, COLOR_YCBCR, COLOR_GRAY, 1, 0, 0, 0, mcu_copy_planes},
    {"422 packed", k422, COLOR_YCBCR, COLOR_YCBCR, 2, 0, 0, 0, mcu_ycc_packed422},
    {"rgb to bgr", k444, COLOR_RGB, COLOR_BGR, 3, 0, 0, 0, mcu_copy_planes},
    {"rgb to rgb", k444, COLOR_RGB, COLOR_RGB, 3, 0, 0, 0, mcu_interleave3},
    {"422 ycbcr 3 channels", k422, COLOR_YCBCR, COLOR_YCBCR, 3, 0, 0, 0, mcu_scan_planes},
    {"rgb to cmyk", k444, COLOR_RGB, COLOR_CMYK, 4, 0, 0, 0, mcu_interleave3_alpha},
    {"other 3 to 4", k444, COLOR_OTHER, COLOR_OTHER, 4, 0, 0, 0, mcu_copy_planes},
    {"cmyk to 3", k4x1, COLOR_CMYK, COLOR_RGB, 3, 0, 0, 0, mcu_copy_planes},
    {"cmyk to cmyk", k4x1, COLOR_CMYK, COLOR_CMYK, 4, 0, 0, 0, mcu_interleave4},
    {"other 3 to 2 without 2x1", k444, COLOR_OTHER, COLOR_OTHER, 2, 0, 0, 0, nullptr},
    {"cmyk to 2", k4x1, COLOR_CMYK, COLOR_OTHER, 2, 0, 0, 0, nullptr},
    // components in separate scans
    {"partial rgb", k420, COLOR_YCBCR, COLOR_RGB, 3, 0, 1, 0, mcu_scan_planes},
    {"partial packed", k422, COLOR_YCBCR, COLOR_YCBCR, 2, 0, 1, 0, mcu_packed422_scan},
    {"partial after multi-scan", k420, COLOR_YCBCR, COLOR_RGB, 3, 0, 1, 1, mcu_ycc_rgb_h2v2},
};

// Every row runs on a 64x48 rig built fresh for that row, so no props or table state carries over
// from the row before.
TEST(SelectOutput, EveryTableRowInstallsItsRoutine) {
    for (const Row &r : kRows) {
        PixelRig rig(64, 48, r.factors, r.jpeg_color, r.image_color, r.channels);
        rig.props->smooth_upsampling = r.smooth;
        rig.props->partial_scan = r.partial;
        rig.props->scans_done = r.scans_done;
        rig.table.mcu_writer = mcu_gray; // a stale routine must never survive
        // ASSERT stops this row at a failed selection and names it, so a refused row cannot be
        // misread as one that installs nothing.
        ASSERT_EQ(select_output(rig.props.get()), JPEG_OK) << r.name;
        EXPECT_EQ(rig.table.mcu_writer, r.want) << r.name;
        // output_routine_ready must agree with whether a routine was expected, so a null want
        // counts as "not ready" rather than as an error return.
        EXPECT_EQ(output_routine_ready(rig.props.get()), r.want != nullptr) << r.name;
    }
}

TEST(SelectOutput, FlagsAndGeometry) {
    PixelRig rig(17, 9, k420, COLOR_YCBCR, COLOR_RGB, 3);
    // Both flags start at 7, so the test sees them rewritten to exactly 0 or 1 rather than left as
    // they were or only added to.
    rig.props->needs_color_conversion = 7;
    rig.props->needs_upsampling = 7;
    ASSERT_EQ(select_output(rig.props.get()), JPEG_OK);
    EXPECT_EQ(rig.props->needs_color_conversion, 1);
    EXPECT_EQ(rig.props->needs_upsampling, 1);
    EXPECT_EQ(rig.props->max_h_sampling, 2);
    EXPECT_EQ(rig.props->max_v_sampling, 2);
    // An MCU spans 8*max_h by 8*max_v pixels: 2x2 factors give 16x16 MCUs, so 17 pixels need
    // ceil(17/16) = 2 per row and 9 lines need ceil(9/16) = 1 row.
    EXPECT_EQ(rig.props->mcus_per_row, 2);
    EXPECT_EQ(rig.props->mcu_rows, 1);

    // A lone component with 2x2 factors is reduced to 1x1, including its own h_sampling. Its MCUs
    // are then 8x8, giving ceil(17/8) = 3 per row and ceil(9/8) = 2 rows, and no upsampling is
    // flagged.
    PixelRig gray(17, 9, kGray22, COLOR_GRAY, COLOR_GRAY, 1);
    ASSERT_EQ(select_output(gray.props.get()), JPEG_OK);
    EXPECT_EQ(gray.props->needs_upsampling, 0);
    EXPECT_EQ(gray.props->max_h_sampling, 1);
    EXPECT_EQ(gray.components[0].h_sampling, 1);
    EXPECT_EQ(gray.props->mcus_per_row, 3);
    EXPECT_EQ(gray.props->mcu_rows, 2);

    // Packed 4:2:2 output of a 4:2:2 frame keeps chroma at its stored resolution, so neither
    // conversion nor upsampling is flagged.
    PixelRig packed(32, 8, k422, COLOR_YCBCR, COLOR_YCBCR, 2);
    ASSERT_EQ(select_output(packed.props.get()), JPEG_OK);
    EXPECT_EQ(packed.props->needs_color_conversion, 0);
    EXPECT_EQ(packed.props->needs_upsampling, 0);

    // With 1x1 factors, none of these four JPEG layouts asks for colour conversion into
    // three-channel RGB.
    for (int32_t jc : {COLOR_GRAY, COLOR_RGB, COLOR_CMYK, COLOR_OTHER}) {
        PixelRig r(8, 8, k444, jc, COLOR_RGB, 3);
        ASSERT_EQ(select_output(r.props.get()), JPEG_OK);
        EXPECT_EQ(r.props->needs_color_conversion, 0) << jc;
    }
}

TEST(SelectOutput, RefusedFrames) {
    {
        // YCbCr output of a 4:4:4 YCbCr frame; the geometry is written first.
        PixelRig rig(20, 20, k444, COLOR_YCBCR, COLOR_YCBCR, 2);
        EXPECT_EQ(select_output(rig.props.get()), JPEG_INVALID_PROPERTIES);
        // 20 pixels over 8-pixel MCUs gives ceil(20/8) = 3, and this value is still present after
        // the refusal.
        EXPECT_EQ(rig.props->mcus_per_row, 3);
        EXPECT_EQ(rig.table.mcu_writer, nullptr);
    }
    {
        // The same two-channel YCbCr request is refused for a 4:2:0 frame, while the table accepts
        // it for 4:2:2 as mcu_ycc_packed422.
        PixelRig rig(20, 20, k420, COLOR_YCBCR, COLOR_YCBCR, 2);
        EXPECT_EQ(select_output(rig.props.get()), JPEG_INVALID_PROPERTIES);
    }
    // Zero, negative, 5 and 256 components each give JPEG_ERR_COMP with no routine installed,
    // while the table's frames with one to four components are accepted.
    for (int32_t count : {0, -1, 5, 256}) {
        PixelRig rig(20, 20, k444, COLOR_YCBCR, COLOR_RGB, 3);
        rig.props->frame_component_count = count;
        EXPECT_EQ(select_output(rig.props.get()), JPEG_ERR_COMP) << count;
        EXPECT_EQ(rig.table.mcu_writer, nullptr);
    }
    {
        // A zero horizontal factor on the first component is refused as a component error, not as
        // invalid properties.
        PixelRig rig(20, 20, {{0, 1}, {1, 1}, {1, 1}}, COLOR_YCBCR, COLOR_RGB, 3);
        EXPECT_EQ(select_output(rig.props.get()), JPEG_ERR_COMP);
    }
}

} // namespace
