// Writes a whisper.cpp model file with random weights, for tests and benchmarks.
#include "tools/whispermodel/WhisperModelWriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

using vesk::halvane::WhisperModelWriter;

// Parses the options into WhisperModelWriter::Options and writes one file. The exit code is 2 for
// a bad command line, 1 for a failed write and 0 on success.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesk_make_whisper_model"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a whisper.cpp model file with random weights."));
    parser.addHelpOption();
    const QCommandLineOption sizeOption(QStringLiteral("size"),
        QStringLiteral("tiny (64 wide, 1 head, 1+1 layers), smallest (384 wide, 6 heads, 4+4 layers) or "
                       "huge (8192 wide, 64 heads, 64+64 layers, written sparse)."),
        QStringLiteral("size"), QStringLiteral("tiny"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Random seed."),
                                        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption fixedOption(QStringLiteral("fixed-text"),
        QStringLiteral("Wire the decoder to answer every input with this one token."), QStringLiteral("text"));
    // The value stays a string so that only the exact texts 0 and 1 pass the check below; 01 or
    // 1.0 are refused.
    const QCommandLineOption ftypeOption(QStringLiteral("ftype"),
        QStringLiteral("1 for f16 matrices (runnable), 0 for every tensor in f32 (refused by the model check)."),
        QStringLiteral("n"), QStringLiteral("1"));
    parser.addOption(sizeOption);
    parser.addOption(ftypeOption);
    parser.addOption(seedOption);
    parser.addOption(fixedOption);
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("Model file to write."));
    // process exits the program itself on --help or on an unknown option.
    parser.process(app);

    QTextStream err(stderr);
    const QStringList outputs = parser.positionalArguments();
    if (outputs.size() != 1) {
        // Both zero and several positional arguments are refused.
        err << "vesk_make_whisper_model: We need exactly one output file.\n";
        return 2;
    }
    WhisperModelWriter::Options options;
    const QString size = parser.value(sizeOption);
    if (size == QLatin1String("smallest")) {
        options.header = WhisperModelWriter::smallestHeader();
    } else if (size == QLatin1String("huge")) {
        // The huge header is always written sparse, since its weights would not fit on disk.
        options.header = WhisperModelWriter::hugeHeader();
        options.sparseWeights = true;
    } else if (size != QLatin1String("tiny")) {
        err << "vesk_make_whisper_model: We know the sizes tiny, smallest and huge, not " << size << ".\n";
        return 2;
    }
    const QString ftype = parser.value(ftypeOption);
    if (ftype != QLatin1String("0") && ftype != QLatin1String("1")) {
        err << "vesk_make_whisper_model: The ftype must be 0 or 1.\n";
        return 2;
    }
    // ftype is set after the preset is chosen, because each preset assigns a whole new header.
    options.header.ftype = ftype.toInt();
    bool seedOk = false;
    // toUInt fails on negatives, non-digits and values above 2^32 − 1, and all of them take the
    // error path.
    options.seed = parser.value(seedOption).toUInt(&seedOk);
    if (!seedOk) {
        err << "vesk_make_whisper_model: The seed must be a non-negative integer.\n";
        return 2;
    }
    // isSet is checked, so fixedText stays unset unless the option is given.
    if (parser.isSet(fixedOption))
        options.fixedText = parser.value(fixedOption).toStdString();

    // The writer checks the header's shape itself, so a bad combination surfaces here as a problem
    // string.
    const QString problem = WhisperModelWriter::write(outputs.first(), options);
    if (!problem.isEmpty()) {
        err << "vesk_make_whisper_model: We could not write " << outputs.first() << ": " << problem << "\n";
        return 1;
    }
    return 0;
}
