// Replacing a file durably: nothing planted in its folder is written through, the old file or
// the new one is always there, and the mode is the one asked whatever the umask.

#include "platform/file_io.h"

#include "scoped_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

TEST(ReplaceFileDurably, NeverWritesThroughALinkPlantedInTheFolder) {
    // A member of the folder's group aims the run at a file of its choosing: the temporary
    // name the run once used, the target itself, or a link that points nowhere yet.
    const struct {
        const char* what;
        const char* link;  ///< planted in the folder, beside or as the target "lt.prom"
        bool victimExists; ///< the link leads to an existing file, else to one not yet made
    } cases[] = {
        {"the former temporary name, to a file", "lt.prom.new", true},
        {"the former temporary name, dangling", "lt.prom.new", false},
        {"the target itself", "lt.prom", true},
    };
    for (const auto& c : cases) {
        const TempDir dir;
        const fs::path folder = dir.Path() / "metrics";
        fs::create_directory(folder);
        const fs::path victim = dir.Path() / "victim";
        if (c.victimExists)
            testsupport::WriteFile(victim, "the victim's own\n");
        fs::create_symlink(victim, folder / c.link);

        EXPECT_EQ(platform::ReplaceFileDurably(folder.string(), "lt.prom", "metrics\n"), "")
            << c.what;

        if (c.victimExists)
            EXPECT_EQ(ReadFile(victim), "the victim's own\n") << c.what;
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << c.what;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "lt.prom"))) << c.what;
        EXPECT_EQ(ReadFile(folder / "lt.prom"), "metrics\n") << c.what;
        // A planted link beside the target stays as it was; nothing else is left.
        std::set<std::string> expected = {"lt.prom"};
        if (std::string(c.link) != "lt.prom") {
            EXPECT_TRUE(fs::is_symlink(folder / c.link)) << c.what;
            expected.insert(c.link);
        }
        EXPECT_EQ(testsupport::NamesIn(folder), expected) << c.what;
    }
}

TEST(ReplaceFileDurably, TheModeIsTheOneAskedWhateverTheUmask) {
    for (const mode_t umask : {mode_t{077}, mode_t{0}})
        for (const unsigned mode : {0644u, 0600u}) {
            const TempDir dir;
            std::string problem;
            {
                const testsupport::ScopedUmask mask(umask);
                problem = platform::ReplaceFileDurably(dir.Path().string(), "state", "x\n", mode);
            }
            EXPECT_EQ(problem, "");
            struct stat status {};
            ASSERT_EQ(::stat(dir.File("state").c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, mode) << "umask " << std::oct << umask;
        }
}

} // namespace
