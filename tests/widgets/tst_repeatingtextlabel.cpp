/*
 * Checks RepeatingTextLabel against QLabel by rendering each with grab() and comparing the box of
 * non-background pixels that inkBox finds. The first test gives both labels the same text, font,
 * alignment, style sheet and size, and allows one pixel of shift and two of size. The second
 * cycles texts and reads laidOutTexts() to see that repeats reuse their layout and that the count
 * never goes above kMaxTexts. The last changes the font and expects the ink to grow, which fails
 * if layouts made with the old font were reused.
 */
#include "widgets/RepeatingTextLabel.h"

#include <QtTest>

using namespace vesk::halvane;

namespace {

// The box of every pixel that differs from the corner's (the background).
QRect inkBox(const QImage &image)
{
    // Pixel (0, 0) is taken as the background, which holds as long as no text reaches the top-left
    // pixel.
    const QRgb background = image.pixel(0, 0);
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

class TestRepeatingTextLabel : public QObject
{
    Q_OBJECT

private slots:
    void drawsWhereALabelDraws_data();
    void drawsWhereALabelDraws();
    void keepsABoundedSetOfTexts();
    void newFontLaysTextsOutAgain();
};

void TestRepeatingTextLabel::drawsWhereALabelDraws_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<QString>("styleSheet");
    const QString display = QStringLiteral("QLabel { color: #00ff88; background-color: #1a1a2e; padding: 20px; }");
    QTest::newRow("centred, padded") << QStringLiteral("101.100 MHz") << int(Qt::AlignCenter) << display;
    QTest::newRow("hold") << QStringLiteral("HOLD 6000.000 MHz") << int(Qt::AlignCenter) << display;
    QTest::newRow("left, plain") << QStringLiteral("531.0 kHz") << int(Qt::AlignLeft | Qt::AlignVCenter) << QString();
    QTest::newRow("right, bottom") << QStringLiteral("-- --- --- Hz") << int(Qt::AlignRight | Qt::AlignBottom)
                                   << display;
}

void TestRepeatingTextLabel::drawsWhereALabelDraws()
{
    // The same text in a plain label and in this one: the ink covers the same box, in the
    // same colour.
    QFETCH(QString, text);
    QFETCH(int, alignment);
    QFETCH(QString, styleSheet);
    QLabel plain(text);
    RepeatingTextLabel repeating(text);
    // Both labels get their settings through the QLabel base, so only how they paint can differ.
    for (QLabel *label : {&plain, static_cast<QLabel *>(&repeating)}) {
        label->setFont(QFont(QStringLiteral("Courier"), 36, QFont::Bold));
        label->setAlignment(Qt::Alignment(alignment));
        label->setStyleSheet(styleSheet);
        label->resize(700, 140);
    }
    const QImage expected = plain.grab().toImage();
    const QImage actual = repeating.grab().toImage();
    const QRect expectedInk = inkBox(expected);
    const QRect actualInk = inkBox(actual);
    QVERIFY(!expectedInk.isEmpty());
    // A shift of one pixel in position and two in size still passes; the message prints both boxes
    // when it does not.
    QVERIFY2(std::abs(expectedInk.left() - actualInk.left()) <= 1 && std::abs(expectedInk.top() - actualInk.top()) <= 1
                 && std::abs(expectedInk.width() - actualInk.width()) <= 2
                 && std::abs(expectedInk.height() - actualInk.height()) <= 2,
             qPrintable(QStringLiteral("label ink %1,%2 %3x%4, ours %5,%6 %7x%8")
                            .arg(expectedInk.x()).arg(expectedInk.y()).arg(expectedInk.width()).arg(expectedInk.height())
                            .arg(actualInk.x()).arg(actualInk.y()).arg(actualInk.width()).arg(actualInk.height())));
    // Comparing the corner pixel checks that the style sheet's background is painted the same way
    // too.
    QCOMPARE(actual.pixel(0, 0), expected.pixel(0, 0));
}

void TestRepeatingTextLabel::keepsABoundedSetOfTexts()
{
    RepeatingTextLabel label{QString()};
    label.resize(300, 60);
    for (int i = 0; i < 3 * RepeatingTextLabel::kMaxTexts; ++i) {
        // i % 300 cycles through 300 distinct texts three times: i = 0 and i = 300 both give
        // "88.000 MHz", so the second should reuse the layout made by the first.
        label.setText(QStringLiteral("%1 MHz").arg(88.0 + 0.001 * (i % 300), 0, 'f', 3));
        // grab() forces a paint, so each text is drawn before the next one replaces it.
        label.grab();
    }
    QCOMPARE(label.laidOutTexts(), 300); // a sweep's frequencies, each laid out once
    for (int i = 0; i < 2 * RepeatingTextLabel::kMaxTexts; ++i) {
        // Every number is new here, so each setText is a text never seen before, and the count
        // must still stay within kMaxTexts.
        label.setText(QString::number(i));
        label.grab();
        QVERIFY(label.laidOutTexts() <= RepeatingTextLabel::kMaxTexts);
    }
}

void TestRepeatingTextLabel::newFontLaysTextsOutAgain()
{
    RepeatingTextLabel label(QStringLiteral("98.100 MHz"));
    label.resize(400, 80);
    label.setFont(QFont(QStringLiteral("Courier"), 10));
    const QRect small = inkBox(label.grab().toImage());
    label.setFont(QFont(QStringLiteral("Courier"), 24));
    const QRect large = inkBox(label.grab().toImage());
    // Going from 10 pt to 24 pt should widen the ink about 2.4 times; 1.5 times leaves a margin
    // and still fails if the 10 pt layout were kept.
    QVERIFY2(large.width() > small.width() * 3 / 2, "the text kept its old size");
}

QTEST_MAIN(TestRepeatingTextLabel)
#include "tst_repeatingtextlabel.moc"
