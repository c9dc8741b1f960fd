/*
 * Turns the text of a page into a list of steps, one for each line that is neither blank nor a #
 * comment. ParsePage trims and numbers the lines and sends those starting with @ to ParseAction
 * and the rest to ParseCall, which passes the text between the parentheses to an ArgumentReader.
 * Parsing stops at the first bad line: the helper that rejects it sets the message, and ParsePage
 * adds the line number.
 */
#include "pagerunner/page_script.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace {

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

bool IsIdentifier(const std::string& s) {
    if (s.empty() || !(isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

bool Number(const std::string& text, unsigned long* out) {
    // strtoul by itself would skip leading spaces and accept a sign, turning -1 into a huge value,
    // so the first character must be a digit.
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text.c_str(), &end, 10);
    // Rejects trailing characters, as in 12x, and values that overflow unsigned long.
    if (*end || errno) return false;
    *out = v;
    return true;
}

class ArgumentReader {
public:
    explicit ArgumentReader(const std::string& text) : m_text(text) {}

    bool Read(std::vector<PageArgument>* args, std::string* error) {
        Skip();
        if (m_pos == m_text.size()) return true;
        // Each round reads one argument and then needs the end or a comma. After a trailing comma,
        // One finds an empty word and fails, so "1," is an error.
        for (;;) {
            PageArgument arg;
            if (!One(&arg, error)) return false;
            args->push_back(arg);
            Skip();
            if (m_pos == m_text.size()) return true;
            if (m_text[m_pos] != ',') return Fail(error, "expected , between arguments");
            ++m_pos;
            Skip();
        }
    }

private:
    bool Fail(std::string* error, const char* what) {
        *error = what;
        return false;
    }
    void Skip() {
        while (m_pos < m_text.size() && isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
    }
    bool One(PageArgument* arg, std::string* error) {
        if (m_pos < m_text.size() && m_text[m_pos] == '"') return Quoted(arg, error);
        size_t end = m_pos;
        // A bare word ends at a comma or a space, so "1 2" reads 1 and then fails for want of a
        // comma.
        while (end < m_text.size() && m_text[end] != ',' && !isspace(static_cast<unsigned char>(m_text[end])))
            ++end;
        const std::string word = m_text.substr(m_pos, end - m_pos);
        m_pos = end;
        if (word == "null") return arg->kind = PageArgument::Null, true;
        if (word == "undefined") return arg->kind = PageArgument::Void, true;
        if (word == "true" || word == "false") {
            arg->kind = PageArgument::Bool;
            arg->boolValue = word == "true";
            return true;
        }
        char* stop = nullptr;
        errno = 0;
        const long integer = strtol(word.c_str(), &stop, 10);
        // Whole numbers that fit 32 bits become Int. 1.5 stops strtol at the point and 2147483648
        // is out of range, so both fall through to strtod and become Double.
        if (!word.empty() && !*stop && !errno && integer >= INT32_MIN && integer <= INT32_MAX) {
            arg->kind = PageArgument::Int;
            arg->intValue = static_cast<int>(integer);
            return true;
        }
        const double number = strtod(word.c_str(), &stop);
        if (!word.empty() && !*stop) {
            arg->kind = PageArgument::Double;
            arg->doubleValue = number;
            return true;
        }
        *error = "not an argument: '" + word + "'";
        return false;
    }
    bool Quoted(PageArgument* arg, std::string* error) {
        arg->kind = PageArgument::String;
        // Commas, spaces and parentheses inside the quotes belong to the text; m_pos ends just
        // past the closing quote.
        for (++m_pos; m_pos < m_text.size(); ++m_pos) {
            char c = m_text[m_pos];
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c == '\\' && m_pos + 1 < m_text.size()) c = m_text[++m_pos];
            arg->text += c;
        }
        return Fail(error, "unterminated text argument");
    }

    // Held by reference, so the text must outlive the reader; ParseCall keeps it in a local for
    // that.
    const std::string& m_text;
    size_t m_pos = 0;
};

bool ParseAction(const std::string& line, PageStep* step, std::string* error) {
    std::istringstream words(line.substr(1));
    std::string verb, operand;
    words >> verb;
    std::getline(words, operand);
    operand = Trim(operand);
    // Handled ahead of the table because its operand is free text and may be empty, while the
    // other verbs need a number.
    if (verb == "echo") {
        step->kind = PageStep::Echo;
        step->text = operand;
        return true;
    }
    const struct {
        const char* verb;
        PageStep::Kind kind;
    } actions[] = {{"insert", PageStep::Insert}, {"remove", PageStep::Remove}, {"wait", PageStep::Wait}};
    for (const auto& a : actions)
        if (verb == a.verb) {
            step->kind = a.kind;
            // The page runner passes a wait to Sleep as milliseconds, so the limit of 600000 is
            // ten minutes.
            if (!Number(operand, &step->number) || (a.kind == PageStep::Wait && step->number > 600000)) {
                *error = "@" + verb + " needs a number";
                return false;
            }
            return true;
        }
    *error = "unknown action '@" + verb + "'";
    return false;
}

bool ParseCall(const std::string& line, PageStep* step, std::string* error) {
    // The first parenthesis ends the method name and the line's last character must close the
    // call, so text arguments may hold parentheses of their own. ParsePage has skipped empty
    // lines, which back() relies on.
    const size_t open = line.find('(');
    if (open == std::string::npos || line.back() != ')') {
        *error = "expected Method(arguments)";
        return false;
    }
    step->kind = PageStep::Call;
    step->method = Trim(line.substr(0, open));
    if (!IsIdentifier(step->method)) {
        *error = "not a method name: '" + step->method + "'";
        return false;
    }
    // Drops both parentheses: Add(1, 2) has 9 characters and open at 3, so 4 characters from index
    // 4 give "1, 2".
    const std::string inside = line.substr(open + 1, line.size() - open - 2);
    return ArgumentReader(inside).Read(&step->args, error);
}

}  // namespace

bool ParsePage(const std::string& text, std::vector<PageStep>* steps, int* errorLine,
               std::string* error) {
    std::istringstream lines(text);
    std::string raw;
    int number = 0;
    while (std::getline(lines, raw)) {
        // Counted before blank and comment lines are skipped, so reported numbers match the file.
        ++number;
        // Trimming also removes the carriage return that a CRLF file leaves at the end of each
        // line.
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        PageStep step;
        step.line = number;
        step.source = line;
        const bool ok = line[0] == '@' ? ParseAction(line, &step, error) : ParseCall(line, &step, error);
        if (!ok) {
            *errorLine = number;
            return false;
        }
        // Steps read before a bad line stay in the list, so it is complete only when the answer is
        // true.
        steps->push_back(step);
    }
    return true;
}
