#include <QApplication>

#include <gtest/gtest.h>

// The widget tests need an application object for the whole run.
int main(int argc, char** argv) {
    // The test list is also gathered at build time, where there may be no display at all.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
