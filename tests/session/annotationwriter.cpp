// Appends verdicts to <dir>/annotations.jsonl as fast as it can until killed, printing
// "appended N" after each one has been written, for tst_annotations' kill -9.
//   vesk-annotation-writer <dir>
#include "session/AnnotationLog.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

using namespace vesk::halvane;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2)
        return 2;
    const QString dir = app.arguments().at(1);
    ReviewAnnotation annotation;
    annotation.verdict = Verdict::Disputed;
    annotation.heard = QStringLiteral("is anyone there");
    // Long lines, so that a kill is likely to land inside one.
    annotation.note = QString(ReviewAnnotation::kMaxNoteChars, QLatin1Char('n'));
    for (quint64 n = 1;; ++n) {
        annotation.startSec = double(n);
        annotation.endSec = double(n) + 0.5;
        annotation.written = QDateTime::currentDateTimeUtc();
        QString error;
        if (!AnnotationLog::append(dir, annotation, &error)) {
            std::printf("FAILED %s\n", qPrintable(error));
            return 1;
        }
        std::printf("appended %llu\n", static_cast<unsigned long long>(n));
        std::fflush(stdout);
    }
}
