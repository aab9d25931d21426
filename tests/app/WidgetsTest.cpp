// The window's own widgets and resources: the right-anchored label, the one-at-a-time error box
// and the generated background picture (the monitor pane has its own tests).
#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <stdexcept>

#include "app/AppLook.h"
#include "app/CountText.h"
#include "app/ErrorBox.h"
#include "app/RightAnchoredLabel.h"
#include "platform/Component.h"

namespace traqueta {

namespace {

// Every form of the loss count, from exact to short; a lower bound says so in each of them.
TEST(CountTextTest, LossFormsFromExactToShortAndALowerBoundInEach) {
    struct Row {
        std::uint64_t messages, bytes;
        bool atLeast;
        QStringList forms;
    };
    const QString ge = QString::fromUtf8("PERDAS: \u2265 ");
    const Row rows[] = {
        {0, 0, false, {}},
        {0, 0, true, {}},
        {3, 0, false, {"PERDAS: 3", "PERDAS: 3"}},
        {36, 0, true, {ge + "36", ge + "36"}},
        {119590,
         759400,
         false,
         {"PERDAS: 119590 (759400 bytes)", "PERDAS: 119590 (759 kB)", "PERDAS: 119k (759 kB)",
          "PERDAS: 119k"}},
        {119590,
         759400,
         true,
         {ge + "119590 (759400 bytes)", ge + "119590 (759 kB)", ge + "119k (759 kB)", ge + "119k"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.messages);
        EXPECT_EQ(LossTexts(row.messages, row.bytes, row.atLeast), row.forms);
    }
}

TEST(RightAnchoredLabelTest, WidthFollowsTheTextAndTheRightEdgeStays) {
    QWidget parent;
    auto* label = new RightAnchoredLabel(&parent);
    label->setGeometry(118, 432, 46, 13);
    for (const char* text : {"Velocity 0", "Velocity 127", "Velocity 5", "Velocity 64"}) {
        SCOPED_TRACE(text);
        label->setText(text);
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->x() + label->width(), 164);
        EXPECT_EQ(label->width(), label->fontMetrics().horizontalAdvance(text));
        EXPECT_EQ(label->height(), 13);
    }
}

// Its own paint keeps a layout per text; what it paints must be what a QLabel paints.
TEST(RightAnchoredLabelTest, PaintsItsTextExactlyAsALabelDoes) {
    QWidget parent;
    parent.setFont(WindowFont());
    parent.resize(200, 40);
    auto* label = new RightAnchoredLabel(&parent);
    label->setGeometry(118, 10, 46, 13);
    QLabel reference(&parent);
    reference.setAlignment(label->alignment());
    reference.setTextFormat(Qt::PlainText);
    for (int value = 0; value <= 127; ++value) {
        const QString text = QStringLiteral("Velocity %1").arg(value);
        SCOPED_TRACE(text.toStdString());
        label->setText(text);
        reference.setText(text);
        reference.setGeometry(label->geometry());
        for (int twice = 0; twice < 2; ++twice)  // the second paint comes from the kept layout
            ASSERT_EQ(label->grab().toImage(), reference.grab().toImage());
    }
}

std::vector<QMessageBox*> VisibleBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes.push_back(box);
    return boxes;
}

TEST(ErrorBoxTest, GuardShowsTheTextLaterAndOneBoxAtATime) {
    QWidget owner;
    ErrorBox errors(&owner);
    errors.Guard([] { throw Exception("MIDI Output device not open"); });
    EXPECT_TRUE(VisibleBoxes().empty());  // not inside the handler
    errors.Guard([] { throw std::runtime_error("second"); });
    ASSERT_TRUE(QTest::qWaitFor([] { return !VisibleBoxes().empty(); }));
    errors.Guard([] { throw Exception("third"); });
    QTest::qWait(20);
    ASSERT_EQ(VisibleBoxes().size(), 1u);
    EXPECT_EQ(VisibleBoxes()[0]->text(), "MIDI Output device not open");
    EXPECT_EQ(VisibleBoxes()[0]->icon(), QMessageBox::Critical);
    EXPECT_EQ(VisibleBoxes()[0]->windowModality(), Qt::ApplicationModal);

    VisibleBoxes()[0]->accept();
    EXPECT_FALSE(errors.Busy());
    errors.Guard([] { throw 42; });  // not even an exception object gets through
    ASSERT_TRUE(QTest::qWaitFor([] { return VisibleBoxes().size() == 1; }));
    EXPECT_EQ(VisibleBoxes()[0]->text(), "Unknown error");
    VisibleBoxes()[0]->accept();

    bool ran = false;
    errors.Guard([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(errors.Busy());
}

TEST(BackgroundPictureTest, GradientPanelWithRoundedTopLeftInAFadingGreyFrame) {
    InitAppResources();
    const QImage picture(BackgroundPicture());
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(2250, 1744));
    EXPECT_TRUE(picture.hasAlphaChannel());

    struct Probe {
        const char* where;
        QPoint at;
        QColor colour;  // alpha checked separately
        int alpha;
    };
    const Probe probes[] = {
        {"panel, left edge", {74, 800}, QColor(0xFA, 0xF9, 0xFF), 255},
        {"panel, right edge", {2175, 800}, QColor(0xC3, 0xD6, 0xE5), 255},
        {"panel, top right (slightly rounded)", {2172, 78}, QColor(0xC3, 0xD6, 0xE5), 255},
        {"panel, bottom left", {78, 1666}, QColor(0xFA, 0xF9, 0xFF), 255},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.where);
        const QColor c = picture.pixelColor(p.at);
        EXPECT_NEAR(c.red(), p.colour.red(), 2);
        EXPECT_NEAR(c.green(), p.colour.green(), 2);
        EXPECT_NEAR(c.blue(), p.colour.blue(), 2);
        EXPECT_EQ(c.alpha(), p.alpha);
    }
    // The top-left corner is cut by a radius of about 117: its corner pixel is frame, not panel.
    EXPECT_LT(picture.pixelColor(80, 80).alpha(), 255);
    EXPECT_EQ(picture.pixelColor(73 + 117, 80).alpha(), 255);
    // The grey frame fades toward the picture's edge and is gone at it.
    const int a1 = picture.pixelColor(70, 800).alpha(), a2 = picture.pixelColor(40, 800).alpha(),
              a3 = picture.pixelColor(0, 800).alpha();
    EXPECT_GT(a1, a2);
    EXPECT_GT(a2, a3);
    EXPECT_EQ(a3, 0);
    EXPECT_EQ(picture.pixelColor(60, 800).red(), 0xA9);
    EXPECT_EQ(picture.pixelColor(60, 800).blue(), 0xAE);
}

TEST(AppIconTest, CarriesFiveSizes) {
    const QList<QSize> sizes = AppIcon().availableSizes();
    for (int s : {16, 24, 32, 48, 256}) EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;
}

}  // namespace

}  // namespace traqueta
