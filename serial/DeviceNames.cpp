// What the device list shows on every platform: a device's label and the natural order of names.
#include "serial/DeviceList.h"

#include <cctype>
#include <string_view>

namespace hexframe {

std::string SerialDevice::label() const
{
    // Each part adds a separator only when something stands before it, so a serial number 42 alone
    // reads "serial 42".
    std::string adapter = maker;
    if (!product.empty())
        adapter += (adapter.empty() ? "" : " ") + product;
    if (!serial.empty())
        adapter += (adapter.empty() ? "serial " : ", serial ") + serial;
    // The node is added only where it tells more than the path does.
    if (adapter.empty())
        return stable && !node.empty() && node != path ? path + " (" + node + ")" : path;
    if (stable)
        return adapter + " (" + node + ")";
    return path + ": " + adapter;
}

bool NaturalLess(const std::string &a, const std::string &b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j]));
        if (digitA && digitB) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA])))
                ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB])))
                ++endB;
            std::size_t startA = i, startB = j; // leading zeros do not make a number bigger
            // The last digit always stays, so "00" is compared as "0" and not as an empty run.
            while (startA + 1 < endA && a[startA] == '0')
                ++startA;
            while (startB + 1 < endB && b[startB] == '0')
                ++startB;
            const std::string_view numberA(a.data() + startA, endA - startA);
            const std::string_view numberB(b.data() + startB, endB - startB);
            // Without leading zeros the longer run is the larger number, so 2 comes before 10;
            // runs of equal length compare as text, 19 before 20. Nothing is converted, so no run
            // of digits can overflow.
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size();
            if (numberA != numberB)
                return numberA < numberB;
            if (endA - i != endB - j)
                return endA - i < endB - j; // "1" before "01", so the order is total
            i = endA;
            j = endB;
            continue;
        }
        // Compared as unsigned, bytes above 127 sort after ASCII even where char is signed.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // One name has run out: a prefix comes first, and equal names give false, as std::sort needs.
    return a.size() - i < b.size() - j;
}

} // namespace hexframe
