#include "widgets/SteadyLabelPlace.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

using namespace vesk::halvane;

namespace {

// Counts the requests for a new layout that reach a widget.
class LayoutRequests : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
};

} // namespace

class TestSteadyLabelPlace : public QObject
{
    Q_OBJECT

private slots:
    void newTextsNeverLayTheWindowOut();
    void roomHoldsTheWidestText();
    void isOpaque();
};

void TestSteadyLabelPlace::newTextsNeverLayTheWindowOut()
{
    // The same label straight in the layout asks for a new layout with each new text; in its
    // place it never does, and it keeps filling the place.
    for (const bool inPlace : {false, true}) {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *label = new QLabel(QStringLiteral("-- --- --- Hz"));
        label->setStyleSheet(QStringLiteral("QLabel { padding: 20px; border-radius: 8px; background: #1a1a2e; }"));
        SteadyLabelPlace *place = inPlace ? new SteadyLabelPlace(label) : nullptr;
        layout->addWidget(inPlace ? static_cast<QWidget *>(place) : label);
        window.resize(500, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();

        LayoutRequests requests;
        window.installEventFilter(&requests);
        for (int i = 0; i < 20; ++i) {
            label->setText(QStringLiteral("%1 MHz").arg(88.0 + 0.1 * i + (i % 2 ? 100.0 : 0.0), 0, 'f', 3));
            QCoreApplication::processEvents();
        }
        if (inPlace) {
            QCOMPARE(requests.count, 0);
            QCOMPARE(label->geometry(), place->rect());
        } else {
            QVERIFY(requests.count > 0);
        }
    }
}

void TestSteadyLabelPlace::roomHoldsTheWidestText()
{
    auto *label = new QLabel(QStringLiteral("EMF: -- mG"));
    label->setFont(QFont(QStringLiteral("Courier"), 24, QFont::Bold));
    label->setStyleSheet(QStringLiteral("QLabel { padding: 15px; }"));
    SteadyLabelPlace place(label);
    const QString widest = QStringLiteral("EMF: waiting for meter");
    label->setText(widest);
    const QSize needed = label->sizeHint();
    label->setText(QStringLiteral("EMF: -- mG"));
    QVERIFY(place.sizeHint().width() < needed.width());

    place.reserveRoomFor({widest, QStringLiteral("EMF: 1.00 mG")});
    QCOMPARE(place.sizeHint(), needed);
    QCOMPARE(place.minimumSizeHint(), needed);
    QCOMPARE(label->text(), QStringLiteral("EMF: -- mG")); // the shown text stays

    // Room is never given back.
    place.reserveRoomFor({QStringLiteral("x")});
    QCOMPARE(place.sizeHint(), needed);
}

void TestSteadyLabelPlace::isOpaque()
{
    // An opaque place: a new text repaints the label and its place, never what lies behind.
    QWidget window;
    window.setStyleSheet(QStringLiteral("background: #ff00ff;"));
    auto *layout = new QVBoxLayout(&window);
    auto *label = new QLabel(QStringLiteral("101.100 MHz"));
    label->setStyleSheet(QStringLiteral("QLabel { border-radius: 8px; background: #1a1a2e; color: #00ff88; }"));
    auto *place = new SteadyLabelPlace(label);
    layout->addWidget(place);
    window.resize(300, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(place->testAttribute(Qt::WA_OpaquePaintEvent));
    // The rounded corner shows the place's own background, the window's colour as the place
    // inherits it, so the two read as one.
    const QImage image = place->grab().toImage();
    QCOMPARE(image.pixelColor(0, 0), place->palette().window().color());
}

QTEST_MAIN(TestSteadyLabelPlace)
#include "tst_steadylabelplace.moc"
