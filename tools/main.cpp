// quorrel: command-line front end of the codec library.
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

// One entry per command: find_command matches `name` exactly, print_usage lists `help`, and `run`
// receives the arguments shifted by one, so its argv[0] is the command name.
struct Command {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *help;
    // Usage text printed for `quorrel NAME --help`; null when the command
    // prints its own (it then receives --help).
    const char *usage;
};

// print_usage lists the commands in this order, and find_command returns the first entry whose
// name matches.
constexpr Command kCommands[] = {
    {"version", cmd_version, "print the library's version record",
     "usage: quorrel version\nPrints the library's version record: name, version, number, internal\n"
     "version, build date and build tool.\n"},
    {"cpu", cmd_cpu, "print the processor identification, class and kernel slots in use",
     "usage: quorrel cpu\nPrints the processor identification, the processor class (0-6), the\n"
     "QUORREL_USECPU override when set, the kernel set chosen and every kernel slot\n"
     "with the kernel that fills it.\n"},
    {"decode", cmd_decode, "decode a JPEG file to PNG, PPM, PGM, PAM or BMP", nullptr},
    {"encode", cmd_encode, "encode a PNG, PPM, PGM, PAM or BMP file as JPEG", nullptr},
    {"info", cmd_info, "print the header facts of JPEG files (--json: one object per line)",
     "usage: quorrel info [--json] FILE...\nPrints the frame type, size, components with their sampling and\n"
     "quantization tables, color, subsampling, restart interval, JFIF, Adobe and\n"
     "thumbnail facts and the comment of each file. --json prints one JSON object\n"
     "per file and line, with \"result\" and \"message\" for files that cannot be read.\n"
     "Exit status 1 when some file could not be read.\n"},
    {"thumbnail", cmd_thumbnail, "write the JFIF thumbnail of a JPEG file (PPM or PNG)",
     "usage: quorrel thumbnail FILE -o OUT.{ppm,png,pam,bmp}\nWrites the JFIF or JFXX thumbnail of FILE as RGB. "
     "Exit status 1 when the file\nhas none or cannot be read.\n"},
    {"coefficients", cmd_coefficients, "dump quantized coefficients to a plane file, or encode one back", nullptr},
    {"batch", cmd_batch, "decode or encode a whole folder on every core", nullptr},
    {"transform", cmd_transform, "rotate, flip or crop a JPEG file losslessly", nullptr},
};

void print_usage(std::FILE *out) {
    std::fprintf(out, "usage: quorrel <command> [arguments]\n       quorrel <command> --help\n\ncommands:\n");
    for (const Command &c : kCommands) {
        // %-13s pads each name to 13 columns so the help texts line up.
        std::fprintf(out, "  %-13s %s\n", c.name, c.help);
    }
    // `help` has no table entry because main handles it before any lookup.
    std::fprintf(out, "  %-13s %s\n", "help", "show this list (help COMMAND: that command's usage)");
    std::fprintf(out, "\nexit status: 0 success, 1 a file could not be read, decoded, encoded or\n"
                      "written (the message names the file, the error code and its text),\n"
                      "2 the command line is wrong\n");
}

// Linear search over the fixed table; an unknown name gives null, which main turns into exit
// status 2.
const Command *find_command(const char *name) {
    for (const Command &c : kCommands)
        if (std::strcmp(name, c.name) == 0) return &c;
    return nullptr;
}

bool is_help(const char *arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

// `quorrel NAME --help`.
int print_command_help(const Command &c) {
    if (c.usage != nullptr) {
        std::fputs(c.usage, stdout);
        return 0;
    }
    // A command without a usage text is run as `NAME --help`; the array is writable because run
    // takes char **, and it ends in null after its two entries, like a real argv.
    char help[] = "--help";
    char *args[] = {const_cast<char *>(c.name), help, nullptr};
    return c.run(2, args);
}

} // namespace

int main(int argc, char **argv) {
    // With no command at all, the list goes to stderr and the status is 2 (wrong command line).
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    const char *name = argv[1];
    // For `help`, `--help` or `-h`, a following name selects that command's help, and an unknown
    // name is a command-line error (2); without a name the list goes to stdout with status 0.
    if (std::strcmp(name, "help") == 0 || is_help(name)) {
        if (argc > 2) {
            const Command *c = find_command(argv[2]);
            if (c != nullptr) return print_command_help(*c);
            std::fprintf(stderr, "quorrel: unknown command '%s'\n\n", argv[2]);
            print_usage(stderr);
            return 2;
        }
        print_usage(stdout);
        return 0;
    }
    const Command *c = find_command(name);
    if (c == nullptr) {
        std::fprintf(stderr, "quorrel: unknown command '%s'\n\n", name);
        print_usage(stderr);
        return 2;
    }
    // Commands with a usage text answer --help anywhere among their arguments here; commands
    // without one receive --help in run and print their own text.
    if (c->usage != nullptr)
        for (int i = 2; i < argc; ++i)
            if (is_help(argv[i])) return print_command_help(*c);
    // argv + 1 drops the program name, and the command's return value becomes the exit status.
    return c->run(argc - 1, argv + 1);
}
