/*
 * Maps each AnnotationTool to its toolbar position, a fixed lowercase string and a translated
 * label; fromRawValue reverses rawValue by searching all(), so any string rawValue does not
 * produce gives nullopt.
 */
#include "annotation/AnnotationTool.h"

#include "support/L10n.h"

namespace AnnotationTools {

const QList<AnnotationTool> &all()
{
    static const QList<AnnotationTool> tools{AnnotationTool::arrow, AnnotationTool::box, AnnotationTool::ellipse,
                                             AnnotationTool::text, AnnotationTool::blur};
    return tools;
}

QString rawValue(AnnotationTool tool)
{
    switch (tool) {
    case AnnotationTool::arrow:
        return QStringLiteral("arrow");
    case AnnotationTool::box:
        return QStringLiteral("box");
    case AnnotationTool::ellipse:
        return QStringLiteral("ellipse");
    case AnnotationTool::text:
        return QStringLiteral("text");
    case AnnotationTool::blur:
        return QStringLiteral("blur");
    }
    return {};
}

std::optional<AnnotationTool> fromRawValue(const QString &raw)
{
    // Comparison is exact and case-sensitive.
    for (const AnnotationTool tool : all()) {
        if (rawValue(tool) == raw)
            return tool;
    }
    return std::nullopt;
}

QString label(AnnotationTool tool)
{
    switch (tool) {
    case AnnotationTool::arrow:
        return L10n::tr(QStringLiteral("Arrow"));
    case AnnotationTool::box:
        return L10n::tr(QStringLiteral("Box"));
    case AnnotationTool::ellipse:
        return L10n::tr(QStringLiteral("Oval"));
    case AnnotationTool::text:
        return L10n::tr(QStringLiteral("Text"));
    case AnnotationTool::blur:
        return L10n::tr(QStringLiteral("Blur"));
    }
    return {};
}

} // namespace AnnotationTools
