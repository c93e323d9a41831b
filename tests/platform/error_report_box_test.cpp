/*
 * Checks how an uncaught error is reported: in a message box when a display can be used, otherwise
 * as UTF-8 text on standard error. Some tests call ShowUnhandledError in the test process itself.
 * The call waits for an answer to the box, so a timer finds the box from inside that wait, copies
 * it to `seenBox` and presses OK. The other tests run helper programs and judge their exit status
 * and output. Qt allows one application object at a time, so tests in this process must leave none
 * behind.
 */
#include "platform/error_report_box.h"

#include "platform/error_report.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>

namespace {

using platform_test::ScopedEnv;

// "Ошибка" as the server sends it, and as a terminal shows it.
const std::string errorWin1251 = "\xCE\xF8\xE8\xE1\xEA\xE0";
// The same six letters, two bytes each, so a report that passes the server's bytes on undecoded
// cannot match.
const std::string errorUtf8 = "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0";

// What the watcher saw of the box. The defaults differ from what ExpectReportBox wants, so a
// property that was not noted fails the check instead of passing by chance.
struct SeenBox {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool hasOwner = true;
    Qt::WindowModality modality = Qt::NonModal;
    Qt::TextFormat textFormat = Qt::AutoText;
};

// Shared at file level because the timer fills it while the test is still waiting inside
// ShowUnhandledError.
SeenBox seenBox;
// Off unless a test asks for it, because the startup function runs for each application object. A
// test that builds its own application starts the watcher itself and would otherwise have two.
bool watchForBox = false;

// Looks for the report box once its modal loop runs, notes what it shows and presses OK.
void StartBoxWatcher() {
    // The application object owns the timer and deletes it, so it has to exist by now, and no
    // timer outlives the test's application.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, attempts = 0]() mutable {
        // The box does not exist yet when the timer starts, so a null result means to look again
        // at the next tick.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // After 500 looks 10 ms apart, about five seconds, the watcher gives up. Closing the
            // windows lets a wait on some other window end, and `seenBox.shown` stays false, so
            // the test fails instead of hanging.
            if (++attempts > 500) {
                timer->stop();
                QApplication::closeAllWindows();
            }
            return;
        }
        timer->stop();
        // Copied before the click, since the click ends the box's loop and the box need not live
        // on after that.
        seenBox = {true,
                   box->windowTitle(),
                   box->text(),
                   box->icon(),
                   box->standardButtons(),
                   box->parentWidget() != nullptr,
                   box->windowModality(),
                   box->textFormat()};
        box->button(QMessageBox::Ok)->click();
    });
    timer->start();
}

// The report may have to create the application object itself, so the watcher is started
// from the application's construction.
void StartWatcherWithApplication() {
    if (watchForBox)
        StartBoxWatcher();
}
Q_COREAPP_STARTUP_FUNCTION(StartWatcherWithApplication)

class ReportBox : public testing::Test {
protected:
    void SetUp() override { seenBox = {}; }
    void TearDown() override { watchForBox = false; }

    // Lets Qt create windows without a real screen. Qt reads it when the application object is
    // built, which happens in the test body, after the fixture's members are in place.
    ScopedEnv platform{"QT_QPA_PLATFORM", "offscreen"};
    // Makes the process look as if it had a display, so the report chooses the box; the offscreen
    // platform never connects to it.
    ScopedEnv display{"DISPLAY", ":97"};
};

// A failed ASSERT leaves only this function and not the calling test, whose later checks still
// run.
void ExpectReportBox(const std::string& expectedUtf8Text) {
    ASSERT_TRUE(seenBox.shown);
    EXPECT_EQ(seenBox.title, "Application Error");
    EXPECT_EQ(seenBox.icon, QMessageBox::Critical);
    EXPECT_EQ(seenBox.buttons, QMessageBox::Ok);
    EXPECT_FALSE(seenBox.hasOwner);
    EXPECT_EQ(seenBox.modality, Qt::ApplicationModal);
    EXPECT_EQ(seenBox.textFormat, Qt::PlainText);
    EXPECT_EQ(seenBox.text.toStdString(), expectedUtf8Text);
}

TEST_F(ReportBox, CreatesApplicationWhenNoneExists) {
    // A leftover application object would make the report use that one, and its creation would go
    // untested.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    watchForBox = true;
    platform::ShowUnhandledError("Exception EIBClientError in module DailyTransfer at "
                                 "00001A2B.\r\n<b>" +
                                 errorWin1251 + "</b>.\r\n");
    // The tags have to appear as written, since an error text is no markup, and the line ends lose
    // their carriage returns for the box.
    ExpectReportBox("Exception EIBClientError in module DailyTransfer at 00001A2B.\n<b>" +
                    errorUtf8 + "</b>.\n");
    // An application object made for the report must be gone again when the call returns.
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST_F(ReportBox, UsesTheRunningApplication) {
    // QApplication keeps references to argc and argv, so they have to live at least as long as it
    // does.
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    // Called directly, because `watchForBox` is off and the startup function has therefore done
    // nothing.
    StartBoxWatcher();
    try {
        throw std::runtime_error(errorWin1251);
    } catch (const std::exception& e) {
        platform::ShowUnhandledError(e);
        // The address changes with each build, so the expected one is asked for here, while the
        // exception is still being handled. It is padded to eight hexadecimal digits as in the
        // report, whose type name comes without its namespace.
        const auto site = platform::RaiseSiteOf(e);
        char address[16];
        std::snprintf(address, sizeof address, "%08X", static_cast<unsigned>(site.offset));
        ExpectReportBox("Exception runtime_error in module " + site.module + " at " + address +
                        ".\n" + errorUtf8 + ".\n");
    }
    EXPECT_EQ(QCoreApplication::instance(), &application);
}

TEST(ReportWithoutDisplay, WritesTheTextToStandardErrorAsUtf8) {
    const ScopedEnv display("DISPLAY", std::nullopt);
    const ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    // Has to be in place before the report is written; Finish then hands over the text.
    platform_test::StderrCapture capture;
    platform::ShowUnhandledError("Exception EIBInterBaseError in module DailyTransfer at "
                                 "000004D2.\r\n" +
                                 errorWin1251 + "\r\n\xB9 1.\r\n");
    // Here the line ends stay \r\n, unlike in the box. The byte B9 becomes the three bytes of the
    // number sign, so characters other than letters are decoded too.
    EXPECT_EQ(capture.Finish(), "Exception EIBInterBaseError in module DailyTransfer at "
                                "000004D2.\r\n" +
                                    errorUtf8 + "\r\n\xE2\x84\x96 1.\r\n");
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

// An ordinary program that lets an error reach main(): the report names the program, the
// raising code and the decoded message, and the exit status is 1.
class UnhandledInProgram : public testing::Test {
protected:
    // Without the two display variables the helper has to write its report to standard error,
    // where the test can read it.
    platform_test::RunResult RunHelper(const std::string& mode) {
        return platform_test::RunCommand(
            "env -u DISPLAY -u WAYLAND_DISPLAY " +
            platform_test::ShellQuoted(std::filesystem::canonical(PLATFORM_HELPER_BINARY)) + " " +
            mode);
    }
};

TEST_F(UnhandledInProgram, ErrorRaisedInTheProgram) {
    const auto result = RunHelper("unhandled");
    EXPECT_EQ(result.exitStatus, 1);
    const std::regex pattern("Exception EHelperError in module platform_helper at "
                             "([0-9A-F]{8})\\.\r\n" +
                             errorUtf8 +
                             " \xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80"
                             "\xD0\xB0\\.\r\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(result.err, match, pattern)) << result.err;
    const auto reported = std::stoull(match[1].str(), nullptr, 16);
    // The helper prints where its raising function starts. The reported address must lie after
    // that and within 2048 bytes, which ties it to that function without fixing a number that
    // changes with each build.
    const auto functionStart = std::stoull(result.out, nullptr, 16);
    EXPECT_GT(reported, functionStart);
    EXPECT_LT(reported, functionStart + 2048);
}

// The exception is thrown by library code on the helper's behalf, so the report has to name the
// library as the module and not the program.
TEST_F(UnhandledInProgram, ErrorRaisedInsideLibstdcxx) {
    const auto result = RunHelper("library");
    EXPECT_EQ(result.exitStatus, 1);
    const std::regex pattern("Exception out_of_range in module libstdc\\+\\+\\.so\\.6 at "
                             "[0-9A-F]{8}\\.\r\n.+\r\n");
    EXPECT_TRUE(std::regex_match(result.err, pattern)) << result.err;
    // Eight zeros would satisfy the pattern above, so an address that was not found is ruled out
    // here.
    EXPECT_EQ(result.err.find(" at 00000000."), std::string::npos) << result.err;
}

} // namespace

namespace {

// The report of a program without Qt (DailyTransfer), whose box is a module loaded from the
// program's directory only when a display answers.
class LoadedReportBox : public testing::Test {
protected:
    // Takes away the display variables and the Qt platform of whoever runs the tests, then adds
    // what the test gives, so the result does not depend on the machine's session. `environment`
    // goes to the shell unquoted so that it can hold several settings; a value that needs quoting
    // must come quoted.
    static platform_test::RunResult Run(const std::filesystem::path& program,
                                        const std::string& environment) {
        return platform_test::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                         environment + " " +
                                         platform_test::ShellQuoted(program.string()));
    }
    const std::string reportPattern = "Exception runtime_error in module [^ ]+ at "
                                      "[0-9A-F]{8}\\.\r\n" +
                                      errorUtf8 + "\\.\r\n";
};

TEST_F(LoadedReportBox, ProgramLinksNoQt) {
    const auto needed = platform_test::RunCommand(
        "readelf -d " + platform_test::ShellQuoted(REPORT_LOADER_HELPER_BINARY));
    ASSERT_EQ(needed.exitStatus, 0) << needed.err;
    // Makes sure that the listing has entries at all; an empty one would pass the next check for
    // the wrong reason.
    EXPECT_NE(needed.out.find("(NEEDED)"), std::string::npos) << needed.out;
    EXPECT_EQ(needed.out.find("libQt"), std::string::npos) << needed.out;
}

TEST_F(LoadedReportBox, WithoutDisplayTheReportGoesToStandardErrorAndQtIsNeverLoaded) {
    const auto result = Run(REPORT_LOADER_HELPER_BINARY, "");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(std::regex_match(result.err, std::regex(reportPattern))) << result.err;
    // The helper itself tells whether Qt was loaded, which the report on standard error could not
    // show.
    EXPECT_EQ(result.out, "qt-not-loaded\n");
}

TEST_F(LoadedReportBox, WithDisplayTheModuleShowsTheBox) {
    const auto result =
        Run(REPORT_LOADER_BOX_HELPER_BINARY, "QT_QPA_PLATFORM=offscreen DISPLAY=:97");
    EXPECT_EQ(result.exitStatus, 1);
    // Qt's own notes about the offscreen platform may be there; the report may not.
    EXPECT_EQ(result.err.find("Exception"), std::string::npos) << result.err;
    // The helper prints the title and text of the box, separated by a bar that is escaped here
    // because it would otherwise mean a choice in the pattern.
    EXPECT_TRUE(std::regex_match(
        result.out,
        std::regex("box: Application Error\\|Exception runtime_error in module [^ ]+ at "
                   "[0-9A-F]{8}\\.\n" +
                   errorUtf8 + "\\.\n\nqt-loaded\n")))
        << result.out;
}

TEST_F(LoadedReportBox, AWaylandSocketWithoutTheWaylandPluginSendsTheReportToStandardError) {
    // WAYLAND_DISPLAY names a socket that answers, but Qt has no plugin to speak to it: Qt
    // would end the process (status 134) before any box, and the report with it.
    if (std::filesystem::exists(
            "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so"))
        GTEST_SKIP() << "a Wayland plugin is installed here";
    platform_test::TempDir dir;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir.Path() / "wayland-9").string();
    // Cuts a path too long for the field and still ends it with a zero byte, so the copy cannot
    // run past the structure.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // No one calls accept: the kernel completes a connection to a listening socket by itself,
    // which is enough for the socket to answer. The descriptor stays open until the helper has
    // ended.
    ASSERT_EQ(::listen(fd, 4), 0);
    const auto result = Run(REPORT_LOADER_HELPER_BINARY,
                            "XDG_RUNTIME_DIR=" + platform_test::ShellQuoted(dir.Path().string()) +
                                " WAYLAND_DISPLAY=wayland-9");
    ::close(fd);
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(std::regex_match(result.err, std::regex(reportPattern))) << result.err;
}

TEST_F(LoadedReportBox, WithDisplayButNoModuleTheReportGoesToStandardError) {
    // The window package not installed: the program alone in its directory.
    platform_test::TempDir dir;
    const auto program = dir.Path() / "report_loader_helper";
    // The box module is looked for in the program's own directory, so a copy in an empty folder
    // cannot find it.
    std::filesystem::copy_file(REPORT_LOADER_HELPER_BINARY, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const auto result = Run(program, "QT_QPA_PLATFORM=offscreen DISPLAY=:97");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(std::regex_match(result.err, std::regex(reportPattern))) << result.err;
    // A display alone must not bring Qt in: without the module nothing of it is loaded.
    EXPECT_EQ(result.out, "qt-not-loaded\n");
}

} // namespace
