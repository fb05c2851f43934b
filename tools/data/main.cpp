// retrace-data: builds the show's data set and handles its archive.
#include "archive_writer.h"
#include "build.h"
#include "preview.h"
#include "retrace_config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The stream decides the exit code: help asked for on standard output gives 0, the same text on
// standard error gives 2, so callers return this result directly.
int usage(FILE* out)
{
    std::fputs("usage: retrace-data build DIR          write the complete data set into DIR\n"
               "       retrace-data pack OUT.dat FILE... write an archive of FILEs (OUT.dat -:\n"
               "                                         standard output)\n"
               "       retrace-data list ARCHIVE         list an archive's members\n"
               "       retrace-data unpack ARCHIVE DIR   extract every member into DIR\n"
               "       retrace-data preview DIR          write a PNG beside every picture in DIR\n"
               "       retrace-data --help | --version\n"
               "\n"
               "pack refuses two files of one name and names of more than 12 characters or with\n"
               "control characters. list shows such names escaped (\\xHH) and marks a second\n"
               "member of a name, which the show never reads; unpack skips both. Files are\n"
               "written as new files renamed into place: a link already there is replaced,\n"
               "never written through.\n"
               "\n"
               "exit codes: 0 done, 1 a file that cannot be used (or a member skipped),\n"
               "2 wrong arguments\n",
               out);
    return out == stdout ? 0 : 2;
}

// Returns the process's exit code. The steps run in the order written and the first that fails
// stops the rest; files written by earlier steps are not removed here.
int cmd_build(const std::string& dir)
{
    std::error_code ec;
    // The steps need the directory to exist. Missing parents are made too, an existing directory
    // is no error, and with `ec` passed a failure is reported below instead of thrown.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "retrace-data: cannot create %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    if (!data_build_pictures(dir) || !data_build_music(dir) || !data_build_scenes(dir))
        return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before argv[1] is read: with no arguments it is null, which a std::string cannot
    // be built from.
    if (argc < 2)
        return usage(stderr);
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h")
        return usage(stdout);
    // The comma drops printf's character count, so the exit code is 0.
    if (cmd == "--version")
        return std::printf("retrace-data %s\n", RETRACE_VERSION), 0;
    if (cmd == "build" && argc == 3)
        return cmd_build(argv[2]);
    if (cmd == "pack" && argc >= 4)
        return archive_command_pack(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (cmd == "list" && argc == 3)
        return archive_command_list(argv[2]);
    if (cmd == "unpack" && argc == 4)
        return archive_command_unpack(argv[2], argv[3]);
    if (cmd == "preview" && argc == 3)
        return preview_command(argv[2]);
    // Reached when no command matched with its argument count. "list" alone has argc 2, fails the
    // test for 3, is found here and gets "wrong arguments". A new command must be added here too,
    // or a wrong count would report it as unknown.
    const std::vector<std::string> known = {"build", "pack", "list", "unpack", "preview"};
    if (std::find(known.begin(), known.end(), cmd) == known.end())
        std::fprintf(stderr, "retrace-data: unknown command '%s'\n", cmd.c_str());
    else
        std::fprintf(stderr, "retrace-data: wrong arguments for %s\n", cmd.c_str());
    return usage(stderr);
}
