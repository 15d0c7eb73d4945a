/*
 * Both operations split the whole text into lines and walk them from the top, remembering whether
 * the latest section header matched. Reading stops at the first matching key; writing replaces
 * that same line or picks an insertion point, then joins the lines again. No state is kept between
 * calls, so each call parses the text anew and each write returns a complete new text.
 */
#include "IniText.h"

#include <cctype>
#include <cstddef>
#include <vector>

namespace {

std::string Trim(const std::string& s)
{
    size_t begin = 0;
    size_t end = s.size();
    // The cast matters: isspace is undefined for a negative char, which bytes above 0x7F can be.
    // The same holds for tolower below.
    while (begin < end && std::isspace(static_cast<unsigned char>(s[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1])))
        --end;
    return s.substr(begin, end - begin);
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Only an unfinished last line is added here; a text ending in a line feed gains no extra
    // empty line.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The section name of a "[name]" line, or false for any other line.
bool SectionHeader(const std::string& line, std::string& name)
{
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    // Text behind the first bracket is ignored, so "[ A ] x" names section "A". Without a closing
    // bracket the line is no header and the current section continues.
    const size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string out;
    // Every line gets CR LF, so a write also converts bare line feeds and ends the last line.
    for (const std::string& line : lines)
        out += line + "\r\n";
    return out;
}

bool KeyLine(const std::string& line, std::string& key, std::string& value)
{
    // Splits at the first equals sign: "a=b=c" has key "a" and value "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return false;
    key = Trim(line.substr(0, equals));
    value = Trim(line.substr(equals + 1));
    return true;
}

}  // namespace

bool IniReadString(const std::string& text, const std::string& section, const std::string& key,
                   std::string& value)
{
    bool inSection = false;
    for (const std::string& line : SplitLines(text)) {
        std::string name;
        if (SectionHeader(line, name)) {
            // A repeated section is searched too, since each header sets the flag afresh.
            inSection = SameName(name, section);
            continue;
        }
        std::string k, v;
        if (inSection && KeyLine(line, k, v) && SameName(k, key)) {
            value = v;
            return true;
        }
    }
    return false;
}

std::string IniWriteString(const std::string& text, const std::string& section,
                           const std::string& key, const std::string& value)
{
    std::vector<std::string> lines = SplitLines(text);
    const std::string entry = key + "=" + value;
    // For "[A]", "x=1", an empty line and "[B]", a new key in A gets index 2, before the empty
    // line. If the section is repeated, its last occurrence receives the key.
    std::ptrdiff_t insertAt = -1;  // behind the section's last non-empty line
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name;
        if (SectionHeader(lines[i], name)) {
            inSection = SameName(name, section);
            if (inSection)
                insertAt = static_cast<std::ptrdiff_t>(i + 1);
            continue;
        }
        if (!inSection)
            continue;
        std::string k, v;
        if (KeyLine(lines[i], k, v) && SameName(k, key)) {
            // The whole line is replaced, so the key takes the caller's spelling and blanks around
            // the equals sign go.
            lines[i] = entry;
            return JoinLines(lines);
        }
        if (!Trim(lines[i]).empty())
            insertAt = static_cast<std::ptrdiff_t>(i + 1);
    }
    if (insertAt >= 0) {
        lines.insert(lines.begin() + insertAt, entry);
    } else {
        lines.push_back("[" + section + "]");
        lines.push_back(entry);
    }
    return JoinLines(lines);
}
