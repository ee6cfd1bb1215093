// Cost per item of writing a folder listing as XML, for listings of 1,000, 10,000 and 100,000
// items. The text buffers grow to exactly the size asked for on every growing append, so a writer
// that appended piece by piece would copy the document once per piece and its cost per item would
// grow with the listing; WriteXml measures first and grows once, so its cost per item should stay
// flat. The piece-by-piece writer is timed too, on small listings only, to show the difference.
//
// Usage: xml_writer_bench [item counts...]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/dv_string.h"
#include "xml/xml_element.h"

namespace
{
using Clock = std::chrono::steady_clock;

// Keeps a computed value from being optimised away.
void Keep(int64_t value)
{
    asm volatile("" : : "r"(value) : "memory");
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A listing as the "list" command builds it: root "PelmResponse" with "CurrentPath", then one
// "Item" per entry with "Name", "Size", "Type" and "Timestamp". Names vary in length and some
// need escaping or are non-ASCII, as real folders do.
XmlElement* BuildListing(int count)
{
    XmlElement* root = CreateElement(u"PelmResponse");
    SetAttribute(root, u"CurrentPath", u"Photos/2024 Summer");
    IDvString_W name;
    for (int i = 0; i < count; ++i)
    {
        XmlElement* item = AddItem(root);
        name.Clear();
        const std::string digits = std::to_string(i);
        for (char c : digits)
            name.AppendChar(static_cast<char16_t>(c));
        switch (i % 4)
        {
        case 0:
            name.Append(u"_IMG_holiday_beach.jpg");
            break;
        case 1:
            name.Append(u" Rock & Roll <live>.mp3");
            break;
        case 2:
            name.Append(u"_\u00e9t\u00e9_r\u00e9sum\u00e9.pdf");
            break;
        default:
            name.Append(u"_folder");
            break;
        }
        SetAttribute(item, u"Name", name.CStr());
        const bool folder = i % 4 == 3;
        if (folder)
            SetIntAttribute(item, u"Size", 0);
        else
            SetSizeAttribute(item, int64_t{1000} + int64_t{i} * 7919);
        SetIntAttribute(item, u"Type", folder ? 1 : 0);
        SetTimestampAttribute(item, 1700000000u + static_cast<uint32_t>(i));
    }
    return root;
}

// The same layout appended piece by piece, as a writer without a sizing pass would do it.
void AppendElement(const XmlElement* e, int depth, IDvString_A& out)
{
    out.AppendRepeated(depth, '\t');
    out.Append("<");
    out.AppendUtf8(e->m_name.CStr(), e->m_name.Length());
    for (const XmlAttribute* a = e->m_firstAttribute; a != nullptr; a = a->m_next)
    {
        out.Append("\r\n");
        out.AppendRepeated(depth + 1, '\t');
        out.AppendUtf8(a->m_name.CStr(), a->m_name.Length());
        out.Append("=\"");
        const IDvString_W escaped = EscapeXml(a->m_value.CStr(), a->m_value.Length());
        out.AppendUtf8(escaped.CStr(), escaped.Length());
        out.Append("\"");
    }
    if (e->m_firstChild == nullptr)
    {
        out.Append("\r\n");
        out.AppendRepeated(depth + 1, '\t');
        out.Append("/>\r\n");
        return;
    }
    out.Append("\r\n");
    out.AppendRepeated(depth + 1, '\t');
    out.Append(">\r\n");
    for (const XmlElement* c = e->m_firstChild; c != nullptr; c = c->m_nextSibling)
        AppendElement(c, depth + 1, out);
    out.Append("</");
    out.AppendUtf8(e->m_name.CStr(), e->m_name.Length());
    out.Append(">\r\n");
}

void NaiveWrite(const XmlElement* root, IDvString_A& out)
{
    out.Append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    AppendElement(root, 0, out);
}

// Reads every unit of every name and value once, as any writer must: the floor that the memory
// layout of the tree sets, whatever the writer does.
int64_t Walk(const XmlElement* root)
{
    int64_t sum = 0;
    for (const XmlElement* e = root->m_firstChild; e != nullptr; e = e->m_nextSibling)
    {
        for (const XmlAttribute* a = e->m_firstAttribute; a != nullptr; a = a->m_next)
        {
            for (int32_t i = 0; i < a->m_name.Length(); ++i)
                sum += a->m_name[i];
            for (int32_t i = 0; i < a->m_value.Length(); ++i)
                sum += a->m_value[i];
        }
    }
    return sum;
}

struct Figures
{
    double walkNs = 0;
    double buildNs = 0;
    double writeNs = 0;
    double rewriteNs = 0;
    double parseNs = 0;
    double destroyNs = 0;
    int64_t bytes = 0;
};

// Best of several runs, each run timing the whole listing; given per item in nanoseconds.
Figures Measure(int count)
{
    const int runs = std::clamp(4000000 / count, 9, 400);
    Figures best{1e300, 1e300, 1e300, 1e300, 1e300, 1e300, 0};
    for (int run = 0; run < runs; ++run)
    {
        Clock::time_point start = Clock::now();
        XmlElement* root = BuildListing(count);
        best.buildNs = std::min(best.buildNs, SecondsSince(start));

        start = Clock::now();
        Keep(Walk(root));
        best.walkNs = std::min(best.walkNs, SecondsSince(start));

        IDvString_A out;
        start = Clock::now();
        if (!WriteXml(root, out))
        {
            std::fprintf(stderr, "WriteXml failed for %d items\n", count);
            std::exit(1);
        }
        best.writeNs = std::min(best.writeNs, SecondsSince(start));
        best.bytes = out.Length();

        // Into storage that is already large enough: no allocation, no page faults.
        out.Clear();
        start = Clock::now();
        WriteXml(root, out);
        best.rewriteNs = std::min(best.rewriteNs, SecondsSince(start));

        XmlElement* parsed = nullptr;
        start = Clock::now();
        ParseXml(out, parsed);
        best.parseNs = std::min(best.parseNs, SecondsSince(start));

        start = Clock::now();
        DestroyElement(root);
        best.destroyNs = std::min(best.destroyNs, SecondsSince(start));
        DestroyElement(parsed);
    }
    const double perItem = 1e9 / count;
    best.walkNs *= perItem;
    best.buildNs *= perItem;
    best.writeNs *= perItem;
    best.rewriteNs *= perItem;
    best.parseNs *= perItem;
    best.destroyNs *= perItem;
    return best;
}

double MeasureNaive(int count)
{
    XmlElement* root = BuildListing(count);
    double best = 1e300;
    for (int run = 0; run < 3; ++run)
    {
        IDvString_A out;
        const Clock::time_point start = Clock::now();
        NaiveWrite(root, out);
        best = std::min(best, SecondsSince(start));
    }
    DestroyElement(root);
    return best * 1e9 / count;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {1000, 10000, 100000};

    std::printf("WriteXml of a folder listing (4 attributes per Item), best run, ns per item\n");
    std::printf("  write: into a new buffer; rewrite: into a buffer already large enough;\n"
                "  walk: reading every name and value once (the tree's memory cost alone)\n");
    std::printf("%10s %12s %10s %10s %10s %10s %10s %10s\n", "items", "bytes", "write", "rewrite", "walk",
                "build", "parse", "destroy");
    double first = 0;
    double last = 0;
    for (int count : counts)
    {
        const Figures f = Measure(count);
        std::printf("%10d %12lld %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f\n", count,
                    static_cast<long long>(f.bytes), f.writeNs, f.rewriteNs, f.walkNs, f.buildNs, f.parseNs,
                    f.destroyNs);
        if (first == 0)
            first = f.writeNs;
        last = f.writeNs;
    }
    if (counts.size() > 1)
        std::printf("write cost per item, largest / smallest listing: %.2f\n", last / first);

    std::printf("\nFor contrast, appending piece by piece into the same buffer, ns per item\n");
    std::printf("%10s %10s\n", "items", "write");
    for (int count : {1000, 2000, 4000, 8000})
        std::printf("%10d %10.1f\n", count, MeasureNaive(count));
    return 0;
}
