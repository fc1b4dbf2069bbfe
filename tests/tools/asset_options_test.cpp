// The option table against what it makes (the parser's defaults) and against the two texts that list
// the options by hand: the README's tables and the manual page.
#include "tools/asset_options.h"
#include "tools/tool_error.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, so the tests below then report its options
// as left out.
std::string text_of(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const option_row *find_row(const std::vector<option_row> &table, const std::string &name)
{
    for (const option_row &row : table)
        if (name == row.name)
            return &row;
    return nullptr;
}

// What a row's field holds, as text: the same for the default request and for the parsed default.
std::string field_value(const option_row &row)
{
    // The field is a variant of pointers, so this reads what the request holds at the time of the
    // call, not when the table was built.
    return std::visit([](auto *field) -> std::string {
        std::ostringstream s;
        s << *field;
        return s.str();
    }, row.field);
}

std::string without(std::string text, const std::string &drop)
{
    // The search starts over from the front after each erase, so a match that the erase itself
    // joins up goes too. drop must not be empty: it would be found at 0 for ever.
    for (size_t at = text.find(drop); at != std::string::npos; at = text.find(drop))
        text.erase(at, drop.size());
    return text;
}

struct stated {
    std::string value_name, shown_default, range;
};

// The claims one description makes about a row: its default and its range, where it gives them.
void check_claims(const option_row &row, const std::string &value_name, const std::string &text, const std::string &where)
{
    SCOPED_TRACE(where + ": " + row.name);
    if (!value_name.empty()) {
        EXPECT_EQ(value_name, row.value_name);
    }
    std::smatch m;
    // Only a number straight after "(default " counts, and it must end at a semicolon or closing
    // bracket: (default 1,024) is compared as 1024. A default with a unit after it is passed over.
    if (std::regex_search(text, m, std::regex(R"(\(default (-?[0-9][0-9.,]*)[;)])"))) {
        EXPECT_EQ(without(m[1], ","), row.shown_default);
    }
    if (std::regex_search(text, m, std::regex(R"((-?[0-9][0-9.]*) to (-?[0-9][0-9.]*))"))) {
        EXPECT_EQ(m[1].str() + " to " + m[2].str(), range_text(row));
    }
}

} // namespace

TEST(asset_options, every_shown_default_is_what_a_run_gets_without_the_option)
{
    assets_request defaults, parsed;
    // The rows point into their requests, so table shows what parsed holds after the assignment
    // below, while plain goes on showing the untouched defaults.
    const std::vector<option_row> plain = option_table(defaults), table = option_table(parsed);
    // A command line that names no output is refused; --png p names one without a DIR.
    std::vector<std::string> args = {"shimmerpool-assets", "--png", "p"};
    for (const option_row &row : table)
        if (!row.shown_default.empty())
            args.insert(args.end(), {row.name, row.shown_default});
    // The pointers are taken once args is complete, since a growing vector may move its strings.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    parsed = parse_command_line(static_cast<int>(argv.size()), argv.data());
    for (size_t k = 0; k < table.size(); k++) {
        if (!table[k].shown_default.empty()) {
            EXPECT_EQ(field_value(table[k]), field_value(plain[k])) << table[k].name;
        }
    }
}

TEST(asset_options, a_value_outside_the_range_is_a_usage_error_naming_it)
{
    assets_request request;
    for (const option_row &row : option_table(request)) {
        if (row.kind != option_kind::whole && row.kind != option_kind::real)
            continue;
        // Twice the upper bound plus one lies above any bound from 0 up: 4096 gives 8193. The
        // folder in argv leaves the value as the one thing to refuse.
        std::string name = row.name, value = std::to_string(row.hi * 2 + 1);
        char *argv[] = {const_cast<char *>("shimmerpool-assets"), &name[0], &value[0], const_cast<char *>("dir")};
        try {
            parse_command_line(4, argv);
            ADD_FAILURE() << row.name << " took " << value;
        } catch (const tool_error &e) {
            EXPECT_EQ(e.status, 2);
            EXPECT_EQ(e.message, name + (row.kind == option_kind::whole ? " needs a whole number from " : " needs a number from ") +
                                     range_text(row));
        }
    }
}

TEST(asset_options, the_readme_tables_say_what_the_table_says)
{
    assets_request request;
    const std::vector<option_row> table = option_table(request);
    std::istringstream readme(text_of(SHIMMERPOOL_SOURCE "/README.md"));
    std::map<std::string, int> named;
    const std::regex option(R"(--([a-z][a-z-]*)( ([A-Z]+))?)");
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("| `--", 0) != 0)
            continue;
        // The row's opening bar has no space before it, so the first match is the bar that ends
        // the option cell.
        const size_t cut = line.find(" | ");
        const std::string cell = line.substr(0, cut), text = line.substr(cut + 3);
        std::vector<std::pair<std::string, std::string>> options;
        for (std::sregex_iterator it(cell.begin(), cell.end(), option), end; it != end; ++it)
            options.push_back({"--" + (*it)[1].str(), (*it)[3].str()});
        for (const auto &o : options) {
            const option_row *row = find_row(table, o.first);
            ASSERT_TRUE(row) << "README names " << o.first << ", which the tool does not have";
            named[o.first]++;
            // A row of several options gives several defaults; the first belongs to the first.
            check_claims(*row, o.second, options.size() == 1 || &o == &options[0] ? text : "", "README");
        }
    }
    for (const option_row &row : table) {
        // The README may leave the help option out; the manual page may not.
        if (row.kind != option_kind::help) {
            EXPECT_TRUE(named.count(row.name)) << "README leaves out " << row.name;
        }
    }
}

TEST(asset_options, the_manual_page_says_what_the_table_says)
{
    assets_request request;
    const std::vector<option_row> table = option_table(request);
    // Roff writes a literal hyphen as \-, so dropping the backslashes lets the pattern look for a
    // plain --.
    const std::string page = without(text_of(SHIMMERPOOL_SOURCE "/packaging/shimmerpool-assets.1"), "\\");
    // Group 2 is the value name, as in .BI --size " N", and group 3 the description, which runs on
    // through text lines and .B, .I, .BR or .IR lines and ends before any other macro.
    const std::regex entry(R"(\.TP\n\.B[IR]? --([a-z-]+)(?: \" ([A-Z]+)\")?[^\n]*\n((?:[^.][^\n]*\n|\.[IB]R? [^\n]*\n)*))");
    std::map<std::string, int> named;
    std::string group;
    size_t at = 0;
    for (std::sregex_iterator it(page.begin(), page.end(), entry), end; it != end; ++it) {
        const std::smatch &m = *it;
        // The section the entry stands in.
        const size_t section = page.rfind("\n.SS ", static_cast<size_t>(m.position(0)));
        // A heading is read only when it stands after the previous entry; otherwise the group
        // carries over. The 5 skips the newline and ".SS ".
        if (section != std::string::npos && section >= at)
            group = page.substr(section + 5, page.find('\n', section + 5) - section - 5);
        at = static_cast<size_t>(m.position(0));
        const std::string name = "--" + m[1].str();
        const option_row *row = find_row(table, name);
        ASSERT_TRUE(row) << "the manual page names " << name << ", which the tool does not have";
        named[name]++;
        // The heading need only be the start of the row's group. Entries ahead of the first
        // heading have an empty group, which matches any row.
        EXPECT_EQ(std::string(row->group).substr(0, group.size()), group) << name;
        check_claims(*row, m[2], m[3], "manual page");
    }
    for (const option_row &row : table) {
        EXPECT_TRUE(named.count(row.name)) << "the manual page leaves out " << row.name;
    }
}
