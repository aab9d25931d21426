// The frame pacer: a window that changes faster than the frame rate repaints once a frame,
// what it finally shows is its last state, and a change after a quiet spell paints at once.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/FramePacer.h"

namespace {

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

class FramePacerTest : public ::testing::Test {
protected:
    void SetUp() override {
        label = new QLabel("start", &window);
        label->setGeometry(10, 10, 120, 20);
        window.resize(200, 60);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(3 * FramePacer::kFrame.count());  // the first paints are over
        label->installEventFilter(&counter);
    }
    bool ScreenShowsTheWindowAsPainted() {
        const QImage screen = window.screen()->grabWindow(window.winId()).toImage();
        return screen.convertToFormat(QImage::Format_RGB32) ==
               window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    FramePacer pacer;
    QWidget window;
    QLabel* label;
    PaintCounter counter;
};

TEST_F(FramePacerTest, ChangesFasterThanFramesPaintOnceAFrameAndEndOnTheLastState) {
    QElapsedTimer elapsed;
    elapsed.start();
    int changes = 0;
    while (elapsed.elapsed() < 300) {
        label->setText(QString::number(++changes));
        QApplication::processEvents();  // as between two notices of a flood
        QTest::qSleep(1);
    }
    const auto frames = elapsed.elapsed() / FramePacer::kFrame.count();
    ASSERT_GT(changes, 3 * frames) << "the machine was too slow to change faster than frames";
    EXPECT_LE(counter.paints, frames + 2) << changes << " changes";
    EXPECT_GE(counter.paints, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ScreenShowsTheWindowAsPainted(); }, 1000))
        << "the last change never reached the screen";
}

TEST_F(FramePacerTest, AChangeAfterAQuietFramePaintsAtOnce) {
    label->setText("after a quiet frame");
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    EXPECT_TRUE(ScreenShowsTheWindowAsPainted());
}

}  // namespace
