// Damaged copies of an XML document for the readers' refusal tests: two
// neighbouring elements of a document swapped, crossed, or one of them opened
// or closed by the other's tag.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace gavex_test {

enum class XmlDamage {
    Swapped,        // <b>B</b><a>A</a>: well formed, each value in the other's place
    Crossed,        // <a>A<b>B</a></b>
    ClosedAsOther,  // <a>A</b><b>B</b>
    OpenedAsOther,  // <b>A</a><b>B</b>
};

inline constexpr XmlDamage kXmlDamages[] = {XmlDamage::Swapped, XmlDamage::Crossed, XmlDamage::ClosedAsOther,
                                            XmlDamage::OpenedAsOther};

inline std::string XmlDamageName(XmlDamage damage, const std::string& a, const std::string& b) {
    switch (damage) {
    case XmlDamage::Swapped: return a + " and " + b + " swapped";
    case XmlDamage::Crossed: return a + " and " + b + " crossed";
    case XmlDamage::ClosedAsOther: return a + " closed by </" + b + ">";
    case XmlDamage::OpenedAsOther: return a + " opened as <" + b + ">";
    }
    return "?";
}

// `text` with its first element "<a>A</a>" and the element "<b>B</b>" that
// follows it (blanks between) damaged as asked. Both must be leaf elements
// written without attributes.
inline std::string DamageXml(const std::string& text, const std::string& a, const std::string& b, XmlDamage damage) {
    const std::string openA = "<" + a + ">", closeA = "</" + a + ">";
    const std::string openB = "<" + b + ">", closeB = "</" + b + ">";
    const size_t startA = text.find(openA);
    const size_t endA = text.find(closeA, startA);
    const size_t startB = text.find_first_not_of(" \t\r\n", endA + closeA.size());
    const size_t endB = text.find(closeB, startB);
    if (startA == std::string::npos || endA == std::string::npos || startB == std::string::npos ||
        text.compare(startB, openB.size(), openB) != 0 || endB == std::string::npos) {
        ADD_FAILURE() << "no " << openA << " followed by " << openB;
        return text;
    }
    const std::string valueA = text.substr(startA + openA.size(), endA - startA - openA.size());
    const std::string valueB = text.substr(startB + openB.size(), endB - startB - openB.size());
    std::string pair;
    switch (damage) {
    case XmlDamage::Swapped: pair = openB + valueB + closeB + openA + valueA + closeA; break;
    case XmlDamage::Crossed: pair = openA + valueA + openB + valueB + closeA + closeB; break;
    case XmlDamage::ClosedAsOther: pair = openA + valueA + closeB + openB + valueB + closeB; break;
    case XmlDamage::OpenedAsOther: pair = openB + valueA + closeA + openB + valueB + closeB; break;
    }
    std::string damaged = text;
    return damaged.replace(startA, endB + closeB.size() - startA, pair);
}

}  // namespace gavex_test
