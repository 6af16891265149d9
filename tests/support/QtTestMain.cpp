#include <QCoreApplication>

#include <gtest/gtest.h>

// Runs the tests inside a QCoreApplication, so that Qt's worker threads (network, sockets) find
// an application object. The tests themselves run on the main thread.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
