/*
 * Small checks that the subcommands share: a bounded decimal parse, a colour-name lookup, a test
 * that an output format fits the channel count a colour plans, and one exit path that turns a
 * failed check into usage text and a status.
 */
#include "arguments.h"

#include <cstdio>
#include <cstdlib>

namespace qrl_tools {

bool parse_int(const char *text, int lo, int hi, int &value) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // If there are no digits, end stays on the first character, so "x" fails, and trailing text
    // such as "12x" also fails; overflowing input is rejected by the lo/hi test.
    if (*end != '\0' || v < lo || v > hi) return false;
    value = static_cast<int>(v);
    return true;
}

bool parse_color(const std::string &name, bool ycbcr_allowed, OutColor &color) {
    if (name == "rgb") color = OutColor::rgb;
    else if (name == "bgr") color = OutColor::bgr;
    else if (name == "gray") color = OutColor::gray;
    else if (name == "cmyk") color = OutColor::cmyk;
    else if (ycbcr_allowed && name == "ycbcr") color = OutColor::ycbcr;
    else return false;
    return true;
}

bool format_holds(ImageFormat format, OutColor color) {
    const int channels = planned_channels(color);
    // A plan of four channels passes only for pam, whatever image_format_accepts says.
    return image_format_accepts(format, channels) && (channels != 4 || format == ImageFormat::pam);
}

int argument_problem(const char *command, const std::string &problem, const char *usage) {
    if (problem == "help") {
        std::fputs(usage, stdout);
        return 0;
    }
    std::fprintf(stderr, "quorrel %s: %s\n%s", command, problem.c_str(), usage);
    return 2;
}

} // namespace qrl_tools
