#pragma once
// The kinds of marks the annotation editor draws, in the order the toolbar shows them.

#include <QList>
#include <QString>
#include <optional>

enum class AnnotationTool { arrow, box, ellipse, text, blur };

namespace AnnotationTools {
// Every tool, in toolbar order.
const QList<AnnotationTool> &all();
// "arrow", "box", "ellipse", "text", "blur".
QString rawValue(AnnotationTool tool);
std::optional<AnnotationTool> fromRawValue(const QString &raw);
// The toolbar label, translated.
QString label(AnnotationTool tool);
} // namespace AnnotationTools
