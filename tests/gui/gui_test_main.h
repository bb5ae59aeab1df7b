#pragma once

#include <QtTest>

#include "desktop/TApplication.h"

// Like QTEST_MAIN, with the program's application object, on the offscreen platform unless told otherwise.
#define USERLOGIN_GUI_TEST_MAIN(TestClass)                                                                   \
    int main(int argc, char *argv[]) {                                                                       \
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))                                                   \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                         \
        TApplication application(argc, argv);                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
