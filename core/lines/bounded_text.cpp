#include "bounded_text.h"

#include <QString>
#include <QStringList>

#ifdef _WIN32
#include <filesystem>
#include <stdlib.h>
#else
#include <cerrno>
#endif

namespace portlines {

namespace {

std::string g_programName;

bool mustEscape(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:       // C0, DEL, C1
    case QChar::Other_Format:        // bidi overrides, zero-width characters
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString escaped(char32_t c)
{
    if (c < 0x100)
        return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    if (c < 0x10000)
        return QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    return QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
}

} // namespace

std::string bounded(std::string_view text, std::size_t maxLength)
{
    // What each character of the text shows as.
    QStringList shown;
    for (const char32_t c : QString::fromUtf8(text.data(), qsizetype(text.size())).toUcs4())
        shown << (mustEscape(c) ? escaped(c) : QString::fromUcs4(&c, 1));

    qsizetype length = 0;
    for (const QString &piece : shown)
        length += piece.size();
    if (length <= qsizetype(maxLength))
        return shown.join(QString()).toStdString();

    // Keep whole characters from both ends around the ellipsis.
    const qsizetype room = qsizetype(maxLength) - 1;
    QString head, tail;
    for (qsizetype i = 0; head.size() + shown[i].size() <= (room + 1) / 2; ++i)
        head += shown[i];
    for (qsizetype i = shown.size() - 1; tail.size() + shown[i].size() <= room / 2; --i)
        tail.prepend(shown[i]);
    return (head + QChar(0x2026) + tail).toStdString();
}

std::string programName()
{
    if (!g_programName.empty())
        return g_programName;
#ifdef _WIN32
    return std::filesystem::path(_pgmptr).stem().string();
#else
    return program_invocation_short_name;
#endif
}

void setProgramName(const std::string &name)
{
    g_programName = name;
}

} // namespace portlines
