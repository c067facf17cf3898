// Text that came from outside reaches widgets that may interpret rich text as plain text.
#include "common/RecordedSession.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/ResourceRecorder.h"
#include "widgets/OutsideText.h"
#include "widgets/SessionEventModel.h"

#include <QLabel>
#include <QMessageBox>
#include <QtTest>

using namespace vesk::halvane;
using vesk::halvane::test::ResourceRecorder;

// Each slot ending in _data fills a table of rows, and QtTest then runs the slot of the same name
// once per row, with QFETCH or QTEST reading the columns by name.
class TestOutsideText : public QObject
{
    Q_OBJECT

private slots:
    void hostileTextIsShownAsText_data();
    void hostileTextIsShownAsText();
    void bidiControlsCannotReorderTheirSurroundings_data();
    void bidiControlsCannotReorderTheirSurroundings();
    void listAndActionTexts_data();
    void listAndActionTexts();
    void elision_data();
    void elision();
};

void TestOutsideText::hostileTextIsShownAsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("namesAResource"); // what markup would read if it were taken as such

    // If the image tag were honoured as markup, loading its source would read an endless device;
    // this row only expects a resource to be named, which proves the input really is dangerous as
    // markup.
    QTest::newRow("image of an endless device") << QStringLiteral("<img src=\"/dev/zero\"> hello") << true;
    QTest::newRow("image of a secret file") << QStringLiteral("<img src=\"/etc/shadow\">") << true;
    QTest::newRow("markup and script") << QStringLiteral("<b>get out</b> & <script>x</script>") << false;
    QTest::newRow("lines with markup") << QStringLiteral("line one\n<i>line</i> two") << false;
    // The input is already escaped, so comparing the shown text with the input proves that
    // entities are shown as written and not turned back into < or &.
    QTest::newRow("entities") << QStringLiteral("&lt;b&gt; &amp;amp;") << false;
}

void TestOutsideText::hostileTextIsShownAsText()
{
    QFETCH(QString, text);
    QFETCH(bool, namesAResource);

    // The check can fail: the text itself, taken as markup, would read the file.
    QCOMPARE(!ResourceRecorder::resourcesOf(text).isEmpty(), namesAResource);

    // A tooltip made of it reads nothing and shows the text as written.
    QString shown;
    // The test takes the second argument of resourcesOf to be the text a viewer would see, so an
    // empty list together with shown equal to text means the tooltip is read as plain text.
    QVERIFY(ResourceRecorder::resourcesOf(plainToolTip(text), &shown).isEmpty());
    QCOMPARE(shown, text);
    // Empty input must give an empty tooltip.
    QVERIFY(plainToolTip(QString()).isEmpty());

    // The session table's tooltip of a transcription.
    auto session = std::make_shared<RecordedSession>();
    // One transcription event is enough: it becomes row 0, and its Text column is asked for
    // ToolTipRole, the same way a view asks for it.
    RecordedEvent event;
    event.kind = RecordedEventKind::Transcription;
    event.text = text;
    session->events.push_back(event);
    SessionEventModel model;
    model.setSession(session);
    const QString tip = model.data(model.index(0, SessionEventModel::Text), Qt::ToolTipRole).toString();
    QVERIFY(ResourceRecorder::resourcesOf(tip, &shown).isEmpty());
    QCOMPARE(shown, text);

    // A message box.
    QString boxText;
    // This starts as AutoText, so if the hook never ran the PlainText comparison below would fail
    // instead of passing by default.
    Qt::TextFormat format = Qt::AutoText;
    QList<QUrl> labelResources;
    // The hook is set up before showPlainMessage runs, because the box is modal and only the hook
    // can read it and close it.
    test::whenModal<QMessageBox>([&](QMessageBox *box) {
        boxText = box->text();
        format = box->textFormat();
        for (QLabel *label : box->findChildren<QLabel *>()) {
            // Any child label that shows the text in a format other than PlainText counts as a
            // failure, and is recorded as a marker URL so that one isEmpty check covers every
            // label.
            if (label->text() == text && label->textFormat() != Qt::PlainText)
                labelResources.append(QUrl(QStringLiteral("label-not-plain")));
        }
        box->accept();
    });
    showPlainMessage(nullptr, QMessageBox::Warning, QStringLiteral("Title"), text);
    QCOMPARE(boxText, text);
    QCOMPARE(format, Qt::PlainText);
    QVERIFY(labelResources.isEmpty());

    // A box's informative text (a reason given below the message).
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Title"), QStringLiteral("Something failed."));
    // The box is never shown, but its child labels already exist, so the label holding the text
    // can be found by its content.
    setPlainInformativeText(box, text);
    const QLabel *informative = nullptr;
    for (const QLabel *label : box.findChildren<QLabel *>()) {
        if (label->text() == text)
            informative = label;
    }
    // A null here means no label shows the text exactly as given, for example because it was
    // escaped or rewritten.
    QVERIFY(informative);
    QCOMPARE(informative->textFormat(), Qt::PlainText);
    QCOMPARE(box.informativeText(), text);
}

void TestOutsideText::bidiControlsCannotReorderTheirSurroundings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stripped");

    // U+202E would reverse the rest of the line on screen; only the control is removed, and the
    // space and letters stay.
    QTest::newRow("right-to-left override") << QString::fromUtf8("Night \u202Eevil") << QStringLiteral("Night evil");
    QTest::newRow("embedding and pop") << QString::fromUtf8("\u202Bab\u202C") << QStringLiteral("ab");
    // The isolates are unbalanced, three opened and two closed, and all five controls are removed
    // regardless of balance.
    QTest::newRow("stray isolates") << QString::fromUtf8("\u2066a\u2067b\u2068c\u2069\u2069") << QStringLiteral("abc");
    QTest::newRow("marks") << QString::fromUtf8("a\u200Eb\u200Fc\u061Cd") << QStringLiteral("abcd");
    // Hebrew letters are strong right-to-left characters, not controls, so they must pass through
    // unchanged.
    QTest::newRow("Hebrew letters stay") << QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD") << QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD");
}

void TestOutsideText::bidiControlsCannotReorderTheirSurroundings()
{
    QFETCH(QString, text);
    QFETCH(QString, stripped);
    QCOMPARE(withoutBidiControls(text), stripped);
    // Isolated: one first-strong isolate around it, closed, and nothing inside can reach out.
    const QString isolated = bidiIsolated(text);
    QCOMPARE(isolated, QChar(0x2068) + stripped + QChar(0x2069));
}

void TestOutsideText::listAndActionTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("action");

    // Both functions remove the bidi controls the same way; the only row where listed and action
    // texts differ is the ampersand row.
    QTest::newRow("override, pop and isolate") << QString::fromUtf8("abc\u202Eevil\u202Cdef\u2066x")
                                               << QStringLiteral("abcevildefx") << QStringLiteral("abcevildefx");
    // Text made only of zero-width spaces must end up empty, and an empty result compares equal to
    // QString().
    QTest::newRow("only zero-width spaces") << QString::fromUtf8("\u200B\u200B\u200B") << QString() << QString();
    QTest::newRow("soft hyphen, joiner and BOM") << QString::fromUtf8("a\u00ADb\u2060c\uFEFFd")
                                                 << QStringLiteral("abcd") << QStringLiteral("abcd");
    // In a Qt action text a single & marks the mnemonic, so "&attic" would show as "attic" with an
    // underlined a; doubling each & shows it literally, and list text keeps it as it is.
    QTest::newRow("ampersand") << QStringLiteral("Tom & Jerry's &attic") << QStringLiteral("Tom & Jerry's &attic")
                               << QStringLiteral("Tom && Jerry's &&attic");
    // The \r and ESC together leave a single space, so the escape sequence cannot act but its
    // printable tail "[2J" stays; \n and U+2028 each become a space.
    QTest::newRow("line breaks and controls") << QStringLiteral("one\ntwo\r\x1b[2Jthree\u2028four")
                                              << QStringLiteral("one two [2Jthree four")
                                              << QStringLiteral("one two [2Jthree four");
    QTest::newRow("Hebrew letters stay") << QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD")
                                         << QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD")
                                         << QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD");
}

void TestOutsideText::listAndActionTexts()
{
    QFETCH(QString, text);
    // QTEST compares the value against the column of the same name in the current row.
    QTEST(listedText(text), "listed");
    QTEST(actionText(text), "action");
}

void TestOutsideText::elision_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("elided");

    // U+2026 is one character and counts toward maxChars in every expected value: "basement" with
    // 5 keeps "base" plus the ellipsis.
    const QString ellipsis(QChar(0x2026));
    QTest::newRow("short enough") << QStringLiteral("attic") << 5 << int(Qt::ElideRight) << QStringLiteral("attic");
    QTest::newRow("right") << QStringLiteral("basement") << 5 << int(Qt::ElideRight) << QStringLiteral("base") + ellipsis;
    // With 9 characters, four are kept from each end around the ellipsis: "/hom", the ellipsis,
    // then "ns/x", the last four characters of the path.
    QTest::newRow("middle") << QStringLiteral("/home/a/sessions/x") << 9 << int(Qt::ElideMiddle)
                            << QStringLiteral("/hom") + ellipsis + QStringLiteral("ns/x");
    // The left mode keeps the end: with 4, the ellipsis plus "ent".
    QTest::newRow("left") << QStringLiteral("basement") << 4 << int(Qt::ElideLeft) << ellipsis + QStringLiteral("ent");
    // A character outside the basic plane is never cut in half.
    QTest::newRow("surrogate pair at the cut") << QString::fromUtf8("ab\U0001F47Bcd") << 4 << int(Qt::ElideRight)
                                               << QStringLiteral("ab") + ellipsis;
    // 199 N's plus the ellipsis make exactly 200 characters, the limit.
    QTest::newRow("100 000 characters") << QString(100000, QLatin1Char('N')) << 200 << int(Qt::ElideRight)
                                        << QString(199, QLatin1Char('N')) + ellipsis;
}

void TestOutsideText::elision()
{
    QFETCH(QString, text);
    QFETCH(int, maxChars);
    QFETCH(int, mode);
    // The mode is stored as an int in the table and cast back here.
    const QString elided = elidedText(text, maxChars, Qt::TextElideMode(mode));
    QTEST(elided, "elided");
    // size() counts UTF-16 units, so the surrogate row passes with 3 units, one fewer than
    // allowed, because the pair cannot fit whole.
    QVERIFY(elided.size() <= maxChars);
}

QTEST_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
