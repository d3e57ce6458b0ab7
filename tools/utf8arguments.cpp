/*
 * Checks each --field and --json value on the raw command line before anything is sent. A value
 * may be the next argument or follow '='. The first value with invalid or cut-off UTF-8 bytes
 * yields an error message.
 */
#include "utf8arguments.h"

#include <QByteArray>
#include <QTextCodec>

bool isValidUtf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // A sequence cut off at the end counts in remainingChars, so truncated text also fails.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

QString invalidUtf8RequestArgument(int argc, const char *const *argv)
{
    static const QByteArray kOptions[] = {QByteArrayLiteral("--field"), QByteArrayLiteral("--json")};
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        // Arguments after a bare -- are not options and are left unchecked.
        if (argument == "--")
            break;
        for (const QByteArray &option : kOptions) {
            QByteArray value;
            if (argument == option && i + 1 < argc)
                value = QByteArray(argv[i + 1]);
            else if (argument.startsWith(option + '='))
                value = argument.mid(option.size() + 1);
            else
                continue;
            if (!isValidUtf8(value))
                return QStringLiteral("%1: the value is not valid UTF-8 text (argument %2); nothing was sent")
                    .arg(QString::fromLatin1(option))
                    .arg(argument == option ? i + 1 : i);
        }
    }
    return QString();
}
