// The option table against what it makes (the parser's defaults) and against the two texts that list
// the options by hand: the README's tables and the manual page.
#include "tests/test_files.h"
#include "options/asset_options.h"
#include "options/tool_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

using namespace shimmerpool;

namespace {

// Matches the whole name, dashes included, and gives null for a name the table lacks. The result
// points into table, so it is good for as long as that table lives.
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
    // The field is a pointer into the request the table was built on, so this reads what the
    // request holds now, not what it held when the table was made. A list's values are joined with
    // nothing between them: "a" and "b" read "ab".
    return std::visit([](auto *field) -> std::string {
        std::ostringstream s;
        if constexpr (std::is_same_v<decltype(field), std::vector<std::string> *>)
            for (const std::string &value : *field)
                s << value;
        else
            s << *field;
        return s.str();
    }, row.field);
}

std::string without(std::string text, const std::string &drop)
{
    // Each search starts again from the front, so a match formed by an erase goes too: dropping
    // "ab" from "aabb" leaves "ab", then "". drop must not be empty, since an empty string is
    // found at 0 for ever.
    for (size_t at = text.find(drop); at != std::string::npos; at = text.find(drop))
        text.erase(at, drop.size());
    return text;
}

// The comma lets a grouped number such as 5,000,000 be read whole. Exponents and a leading plus
// are not part of a number here.
bool number_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-'; }

// The number that ends just before at, and the one that starts at.
std::string number_before(const std::string &text, size_t at)
{
    // Walks back from at: in "from 8 to 4096", with at on the space before "to", this gives "8".
    // It gives "" when the character before at is not part of a number.
    size_t from = at;
    while (from > 0 && number_char(text[from - 1]))
        from--;
    return text.substr(from, at - from);
}
std::string number_at(const std::string &text, size_t at)
{
    // Gives "" when text[at] is not part of a number, which callers take as "no number here".
    size_t to = at;
    while (to < text.size() && number_char(text[to]))
        to++;
    return text.substr(at, to - at);
}

// "--name" and its value name ("N"; "" for none) at text[at], which is the first '-'.
std::pair<std::string, std::string> option_at(const std::string &text, size_t at)
{
    // Starts past the two dashes and runs over small letters, digits and dashes, so a backtick, a
    // space or an equals sign ends the name.
    size_t end = at + 2;
    while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= '0' && text[end] <= '9') || text[end] == '-'))
        end++;
    std::string value;
    // A value name is a run of capitals after one space: "--size N" gives "N", while a small
    // letter or a closing backtick after the name gives "".
    if (end + 1 < text.size() && text[end] == ' ')
        for (size_t k = end + 1; k < text.size() && text[k] >= 'A' && text[k] <= 'Z'; k++)
            value += text[k];
    return {text.substr(at, end - at), value};
}

// The claims one description makes about a row: its value name, its default and its range, where it
// gives them.
void check_claims(const option_row &row, const std::string &value_name, const std::string &text, const std::string &where)
{
    SCOPED_TRACE(where + ": " + row.name);
    if (!value_name.empty()) {
        EXPECT_EQ(value_name, row.value_name);
    }
    // A claim the text does not make is passed over, not failed. "(default " is nine characters,
    // so the number starts at shown + 9; a default given as a word, such as "(default physical)",
    // yields "" there and is not compared.
    const size_t shown = text.find("(default ");
    if (shown != std::string::npos) {
        const std::string value = number_at(text, shown + 9);
        if (!value.empty()) {
            // "3.0" in a text says what "3" in --help says.
            EXPECT_EQ(std::stod(without(value, ",")), std::stod(row.shown_default)) << value;
        }
    }
    // Prose has " to " in it as well, so the search goes on until one stands between two numbers,
    // and that one is taken as the range. It is compared as text, unlike the default: "8.0 to
    // 4096" would not match "8 to 4096".
    for (size_t to = text.find(" to "); to != std::string::npos; to = text.find(" to ", to + 1)) {
        const std::string lo = number_before(text, to), hi = number_at(text, to + 4);
        if (!lo.empty() && !hi.empty()) {
            EXPECT_EQ(lo + " to " + hi, range_text(row));
            break;
        }
    }
}

} // namespace

// Gives the parser each shown default as if the user had typed it, then compares those fields with
// a request that was never parsed into. A default that is shown wrongly or rounded would make the
// two differ.
TEST(asset_options, every_shown_default_is_what_a_run_gets_without_the_option)
{
    assets_request defaults, parsed;
    const std::vector<option_row> plain = option_table(defaults), table = option_table(parsed);
    // --mesh and a folder are on the line because the model's options, such as --fit, are refused
    // without them.
    std::vector<std::string> args = {"shimmerpool-assets", "--mesh", "m.obj", "dir"};
    for (const option_row &row : table)
        if (!row.shown_default.empty())
            args.insert(args.end(), {row.name, row.shown_default});
    // The pointers go into the strings of args, so they are taken once args has stopped growing; a
    // later insert could move the strings.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    // Assigned into the same object that table was built on, so the table's pointers now read the
    // parsed values.
    parsed = parse_command_line(static_cast<int>(argv.size()), argv.data());
    for (size_t k = 0; k < table.size(); k++) {
        if (!table[k].shown_default.empty()) {
            EXPECT_EQ(field_value(table[k]), field_value(plain[k])) << table[k].name;
        }
    }
}

// Takes a value above the top of each numeric range and expects status 2 with a message that names
// the option and its range.
TEST(asset_options, a_value_outside_the_range_is_a_usage_error_naming_it)
{
    assets_request request;
    for (const option_row &row : option_table(request)) {
        if (row.kind != option_kind::whole && row.kind != option_kind::real)
            continue;
        // For --size, whose top is 4096, this is 8193. It lies above hi for any hi greater than
        // -1.
        std::string name = row.name, value = std::to_string(row.hi * 2 + 1);
        char *argv[] = {const_cast<char *>("shimmerpool-assets"), &name[0], &value[0], const_cast<char *>("dir")};
        try {
            parse_command_line(4, argv);
            // Reached when the parser did not throw, which means the value was accepted.
            ADD_FAILURE() << row.name << " took " << value;
        } catch (const tool_error &e) {
            EXPECT_EQ(e.status, 2);
            EXPECT_EQ(e.message, name + (row.kind == option_kind::whole ? " needs a whole number from " : " needs a number from ") +
                                     range_text(row));
        }
    }
}

namespace {

// Parses the tool's arguments after its name into request (which the table points into).
void parse_into(assets_request &request, std::vector<std::string> args, request_use use = request_use::run)
{
    // args is the function's own copy, so the program name can be put in front without changing
    // the caller's list.
    args.insert(args.begin(), "shimmerpool-assets");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    // The whole request is replaced, so nothing from an earlier parse remains, but its address
    // stays the same and tables built on it stay usable. When the parser throws, the assignment
    // does not happen and request keeps its old contents.
    request = parse_command_line(static_cast<int>(argv.size()), argv.data(), use);
}

// The usage error args give, "" for none.
std::string refusal(const std::vector<std::string> &args, request_use use = request_use::run)
{
    // An error with a status other than 2 comes back as "status N", so it cannot pass for an
    // expected usage message or for acceptance.
    assets_request request;
    try {
        parse_into(request, args, use);
    } catch (const tool_error &e) {
        return e.status == 2 ? e.message : "status " + std::to_string(e.status);
    }
    return "";
}

// The message expected for a numeric option's bad value, such as "--size needs a whole number from
// 8 to 4096".
std::string range_refusal(const option_row &row)
{
    return row.name + std::string(row.kind == option_kind::whole ? " needs a whole number from " : " needs a number from ") +
           range_text(row);
}

double field_number(const option_row &row)
{
    // A field that is not a number gives NaN. NaN equals nothing, itself included, so an EXPECT_EQ
    // on such a field fails instead of passing by chance.
    return std::visit([](auto *field) -> double {
        using type = std::remove_pointer_t<decltype(field)>;
        if constexpr (std::is_arithmetic_v<type>)
            return static_cast<double>(*field);
        else
            return std::nan("");
    }, row.field);
}

std::string number_text(double v)
{
    // Seventeen significant digits bring a double back exactly: 0.05 is written
    // 0.050000000000000003 and reads as the same value. The longest result, with sign, point and
    // exponent, is 24 characters, so 40 is enough.
    char text[40];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

bool numeric(const option_row &row) { return row.kind == option_kind::whole || row.kind == option_kind::real; }

// What else a line needs for row's option to be taken: a model for the model's own options.
std::vector<std::string> rest_of_line(const option_row &row, bool with_dir)
{
    // These keep the folder even when with_dir is false, because --mesh is refused without DIR.
    // The names are compared as std::string so that text is compared, not addresses.
    if (row.name == std::string("--up") || row.name == std::string("--fit") || row.name == std::string("--allow-files-from"))
        return {"--mesh", "m.obj", "dir"};
    if (with_dir)
        return {"dir"};
    // One digit names at most ten frames.
    if (row.name == std::string("--frame-digits"))
        return {"--png", "p", "--frames", "1"};
    return {"--png", "p"};
}

} // namespace

// For --size this takes 8 and 4096 and refuses 7 and 4097. For a real range the values refused are
// the nearest doubles outside it, so a bound that is slightly off shows up.
TEST(asset_options, both_ends_of_every_range_are_taken_and_the_next_values_out_refused)
{
    assets_request request;
    const std::vector<option_row> table = option_table(request);
    for (size_t k = 0; k < table.size(); k++) {
        const option_row &row = table[k];
        if (!numeric(row))
            continue;
        for (double end : {row.lo, row.hi}) {
            SCOPED_TRACE(std::string(row.name) + " " + number_text(end));
            // Without DIR, which asks for the program's frame count.
            try {
                std::vector<std::string> args = {row.name, number_text(end)};
                for (const std::string &a : rest_of_line(row, false))
                    args.push_back(a);
                parse_into(request, args);
                // table was built on request, so it reads what parse_into has just stored.
                EXPECT_EQ(field_number(table[k]), end);
            } catch (const tool_error &e) {
                ADD_FAILURE() << e.message;
            }
        }
        const bool whole = row.kind == option_kind::whole;
        // A real neighbour differs from the end in its last bit, and number_text keeps that bit;
        // with fewer digits it would round back into the range. The line adds nothing but a
        // folder, so the range message must come before any complaint about what else the option
        // needs.
        for (double out : {whole ? row.lo - 1 : std::nextafter(row.lo, -1e300), whole ? row.hi + 1 : std::nextafter(row.hi, 1e300)})
            EXPECT_EQ(refusal({row.name, number_text(out), "dir"}), range_refusal(row)) << number_text(out);
    }
}

// The C library's number parsing takes these spellings, and 1e999 and 0x1p99999 overflow to
// infinity. NaN is neither below lo nor above hi, so a check made of those two comparisons alone
// would let it through.
TEST(asset_options, no_number_takes_nan_or_an_infinity)
{
    assets_request request;
    for (const option_row &row : option_table(request)) {
        if (!numeric(row))
            continue;
        for (const char *value : {"nan", "NAN", "-nan", "inf", "-inf", "infinity", "1e999", "0x1p99999"}) {
            EXPECT_EQ(refusal({row.name, value, "dir"}), range_refusal(row)) << value;
        }
    }
}

// Gives each option that takes a value one that differs from its default, then checks that its own
// field has it, that the other rows' fields are as they would be without it, and that the value
// was not taken for DIR.
TEST(asset_options, each_option_sets_its_own_field_and_leaves_the_folder_to_the_folder)
{
    assets_request defaults, parsed;
    const std::vector<option_row> plain = option_table(defaults), table = option_table(parsed);
    for (size_t k = 0; k < table.size(); k++) {
        const option_row &row = table[k];
        if (row.kind == option_kind::flag || row.kind == option_kind::help || row.kind == option_kind::version)
            continue;
        std::string value = "v";
        // The top of the range, or the bottom when the default is already the top, so that a field
        // left unset is noticed.
        if (numeric(row))
            value = number_text(field_number(plain[k]) == row.hi ? row.lo : row.hi);
        // One list serves all the choice options: the first word that this row knows and that is
        // not its default is used. A new choice option needs such a word here; otherwise value
        // stays "v".
        if (row.kind == option_kind::choice)
            for (const char *candidate : {"16", "z", "-x", "normalised", "down", "exr", "float", "R", "linear", "r16f"})
                if (row.choose(candidate) && row.choose(candidate) != field_number(plain[k])) {
                    value = candidate;
                    break;
                }
        SCOPED_TRACE(std::string(row.name) + " " + value);
        // With DIR where the rest of the line allows it, else with --png: either way the value is not the
        // folder, and no other option's field changes.
        bool parsed_one = false;
        // A refusal with DIR is allowed, since some options exclude it: --frames 3 with a folder
        // is refused because shimmerpool reads 32 frames. A refusal of the second line fails the
        // test.
        for (bool with_dir : {true, false}) {
            std::vector<std::string> args = {row.name, value};
            for (const std::string &a : rest_of_line(row, with_dir))
                args.push_back(a);
            try {
                parse_into(parsed, args);
            } catch (const tool_error &e) {
                if (!with_dir)
                    ADD_FAILURE() << e.message;
                continue;
            }
            parsed_one = true;
            EXPECT_EQ(parsed.has_dir, with_dir);
            EXPECT_EQ(parsed.dir, with_dir ? "dir" : "");
            if (numeric(row)) {
                // The table reads parsed through its pointers, and value was written with enough
                // digits for this exact comparison.
                EXPECT_EQ(field_number(table[k]), std::stod(value));
            } else if (row.kind == option_kind::choice) {
                EXPECT_EQ(field_number(table[k]), row.choose(value));
            } else {
                EXPECT_EQ(field_value(table[k]), value);
            }
            // Against the same line without the option: defaults the rest of the line decides stay decided.
            assets_request rest;
            const std::vector<option_row> rest_table = option_table(rest);
            // Leaves out the first two arguments, the option and its value. A plain default
            // request would not do for the comparison: without DIR, for instance, the frames take
            // the tone curve of --exposure 1, whichever option is being tried.
            parse_into(rest, std::vector<std::string>(args.begin() + 2, args.end()));
            for (size_t j = 0; j < table.size(); j++)
                if (j != k) {
                    EXPECT_EQ(field_value(table[j]), field_value(rest_table[j])) << table[j].name << " changed";
                }
            // One accepted line is enough, so the one without DIR is tried only after a refusal.
            break;
        }
        EXPECT_TRUE(parsed_one);
    }
    // The tile is shaded by the seed the water is.
    parse_into(parsed, {"--seed", "4294967295", "dir"});
    // The largest seed, 2^32 - 1, which neither a signed 32-bit integer nor a float can hold
    // exactly.
    EXPECT_EQ(parsed.tile.seed, 4294967295u);
}

// After a space, a word that starts with two dashes is refused as a value, while "-30" is taken as
// a number. An equals sign joins whatever follows, so "--png=--odd" names a folder. Spaces around
// a number, a plus sign and hexadecimal are refused even though the C library would read them.
TEST(asset_options, a_value_is_never_an_option_and_numbers_are_plain_decimals)
{
    const std::string see_range = "--depth needs a number from 0.05 to 20";
    // An empty refusal means that the line is accepted.
    const struct {
        std::vector<std::string> args;
        std::string refusal;
    } cases[] = {
        {{"--png", "--sheet", "s.png"}, "--png needs a folder, not the option --sheet"},
        {{"--size", "--png", "p"}, "--size needs a whole number from 8 to 4096, not the option --png"},
        {{"--bits", "--png", "p"}, "--bits needs 8 or 16, not the option --png"},
        {{"--mesh", "--mesh-only", "dir"}, "--mesh needs a model file, not the option --mesh-only"},
        {{"--rgb=yes", "dir"}, "--rgb takes no value"},
        {{"--help=1"}, "--help takes no value"},
        {{"--frobnicate=1", "dir"}, "unknown option --frobnicate"},
        {{"--size=", "dir"}, "--size needs a whole number from 8 to 4096"},
        {{"--png="}, "--png needs a folder"},
        {{"--mesh", "m.obj", "--png", "p"}, "--mesh and --mesh-only need DIR"},
        {{"--mesh", "m.obj", "--sheet", "s.png"}, "--mesh and --mesh-only need DIR"},
        {{"--up", "x", "dir"}, "--up needs --mesh"},
        {{"--fit=2", "--png", "p"}, "--fit needs --mesh"},
        {{"--mesh-only", "--up", "z", "dir"}, "--up needs --mesh"},
        {{"--up", "w", "--mesh", "m.obj", "dir"}, "--up needs one of x, y, z, -x, -y, -z, +x, +y, +z, auto"},
        {{"--depth", " 5", "dir"}, see_range},
        {{"--depth", "5 ", "dir"}, see_range},
        {{"--depth", "+5", "dir"}, see_range},
        {{"--depth", "0x1", "dir"}, see_range},
        {{"--depth", "1e-400", "dir"}, see_range},
        {{"--depth", "-", "dir"}, see_range},
        {{"--depth", ".", "dir"}, see_range},
        {{"--depth", "1e", "dir"}, see_range},
        {{"--size", " 16", "dir"}, "--size needs a whole number from 8 to 4096"},
        {{"--size", "+16", "dir"}, "--size needs a whole number from 8 to 4096"},
        {{"--size", "0x10", "dir"}, "--size needs a whole number from 8 to 4096"},
        {{"--seed", "99999999999999999999", "dir"}, "--seed needs a whole number from 0 to 4294967295"},
        // Taken as they are written.
        {{"--depth", "5", "dir"}, ""},
        {{"--wind-dir", "-.5e+1", "--depth", ".05", "dir"}, ""},
        {{"--depth", "2E-1", "dir"}, ""},
        {{"--wind-dir", "-30", "dir"}, ""},
        {{"--up", "+y", "--fit", "2", "--mesh", "m.obj", "dir"}, ""},
        {{"--png=--odd"}, ""},
    };
    for (const auto &c : cases) {
        std::string line;
        // Quoted so that a space inside an argument, as in ' 5', shows in a failure.
        for (const std::string &a : c.args)
            line += " '" + a + "'";
        EXPECT_EQ(refusal(c.args), c.refusal) << line;
    }
}

// Covers both ways of giving a value, and --version, which is answered whatever else is on the
// line.
TEST(asset_options, values_come_after_an_equals_sign_as_after_a_space)
{
    assets_request r;
    parse_into(r, {"--size=16", "--png=--odd", "--light=normalised", "--up=+y", "--mesh=m.obj", "dir"});
    EXPECT_EQ(r.caustics.size, 16);
    EXPECT_EQ(r.png_dir, "--odd");
    EXPECT_EQ(r.caustics.light, light_normalised);
    EXPECT_EQ(r.model.up, 2);
    EXPECT_EQ(r.model.file, "m.obj");
    EXPECT_EQ(r.dir, "dir");
    parse_into(r, {"--up", "y", "--mesh", "m.obj", "dir"});
    EXPECT_EQ(r.model.up, 2);
    // A size of 3 is below the range's 8, yet the line is accepted: --version comes before the
    // range check. A refusal would throw out of parse_into and fail the test.
    parse_into(r, {"--version", "--size", "3"});
    EXPECT_TRUE(r.version);
    EXPECT_FALSE(r.help);
    const std::string version = version_text();
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the name.
    EXPECT_EQ(version.rfind("shimmerpool-assets ", 0), 0u);
    // The name and its space take 19 characters. From there on, the first character that is
    // neither a digit nor a point must be the last of the text.
    EXPECT_EQ(version.find_first_not_of("0123456789.", 19), version.size() - 1) << version;
}

// Pins the defaults as literal text, so that a change to one has to be made here as well. An empty
// string stands for a row that shows no default.
TEST(asset_options, the_shown_defaults_are_the_default_requests_values)
{
    assets_request request;
    const std::vector<option_row> table = option_table(request);
    const std::map<std::string, std::string> shown = {
        {"--size", "256"}, {"--frames", "32"}, {"--seed", "1"}, {"--wind-speed", "3"}, {"--sun-size", "0.53"},
        {"--ior", "1.333"}, {"--light", "physical"}, {"--bits", "8"}, {"--max-faces", "5000000"},
        {"--exposure", ""}, {"--up", ""}, {"--png", ""}, {"--rgb", ""}};
    for (const auto &s : shown) {
        const option_row *row = find_row(table, s.first);
        // Ends the test on a missing row, before the next line goes through the pointer.
        ASSERT_TRUE(row) << s.first;
        EXPECT_EQ(row->shown_default, s.second) << s.first;
    }
    // The parser's request and the table's own agree even where a run would be refused.
    request.caustics.size = 512;
    // The request now holds 512, and the table built on it must still show 256. The temporary
    // table lives until the comparison is done, so the row pointer is still good when it is read.
    EXPECT_EQ(find_row(option_table(request), "--size")->shown_default, "256");
}

// Builds the status list line by line from exit_statuses and expects the help to end with exactly
// that text. The README must have a table row for each status with the same wording, spaces
// included.
TEST(asset_options, the_exit_statuses_end_the_help_and_are_in_the_readme)
{
    const std::string help = help_text(), readme = read_text(SHIMMERPOOL_SOURCE "/README.md");
    std::string listed = "\nExit status:\n";
    for (const exit_status_meaning &e : exit_statuses) {
        const std::string code = std::to_string(e.status);
        listed += "  " + code + "  " + e.meaning + "\n";
        EXPECT_NE(readme.find("| " + code + " | " + e.meaning + " |\n"), std::string::npos) << code;
    }
    // Keeps the unsigned subtraction below from wrapping round when the help is shorter than the
    // list.
    ASSERT_GE(help.size(), listed.size());
    EXPECT_EQ(help.substr(help.size() - listed.size()), listed);
}

// Both options write the one rle field, so the later one decides. Trying both orders rules out a
// fixed precedence, and each parse replaces r in full.
TEST(asset_options, the_last_of_verbatim_and_rle_wins)
{
    assets_request r;
    parse_into(r, {"--verbatim", "dir"});
    EXPECT_FALSE(r.rle);
    parse_into(r, {"--verbatim", "--rle", "dir"});
    EXPECT_TRUE(r.rle);
    parse_into(r, {"--rle", "--verbatim", "dir"});
    EXPECT_FALSE(r.rle);
}

// Checks both directions: an option named in the documents must exist and agree with its row, and
// a row of the table must be named in the documents.
TEST(asset_options, the_readme_tables_say_what_the_table_says)
{
    assets_request request;
    const std::vector<option_row> table = option_table(request);
    // The README's tables and the caustic options' in docs/caustics.md, read as one.
    std::istringstream readme(read_text(SHIMMERPOOL_SOURCE "/README.md") + read_text(SHIMMERPOOL_SOURCE "/docs/caustics.md"));
    std::map<std::string, int> named;
    for (std::string line; std::getline(readme, line);) {
        // Takes only table rows whose first cell opens with an option in backticks; prose and
        // other tables are passed over.
        if (line.rfind("| `--", 0) != 0)
            continue;
        // In "| `--size N` | text |" the cut falls after the first cell, and the three characters
        // of " | " are skipped to reach the text.
        const size_t cut = line.find(" | ");
        const std::string cell = line.substr(0, cut), text = line.substr(cut + 3);
        std::vector<std::pair<std::string, std::string>> options;
        // A cell may name several options. Searching on from at + 2 steps past the dashes just
        // found.
        for (size_t at = cell.find("--"); at != std::string::npos; at = cell.find("--", at + 2))
            options.push_back(option_at(cell, at));
        for (size_t k = 0; k < options.size(); k++) {
            const option_row *row = find_row(table, options[k].first);
            ASSERT_TRUE(row) << "README or docs/caustics.md names " << options[k].first << ", which the tool does not have";
            named[options[k].first]++;
            // A row of several options gives several defaults; the first belongs to the first.
            check_claims(*row, options[k].second, k == 0 ? text : "", "README");
        }
    }
    for (const option_row &row : table) {
        // --help and --version may be left out of these tables; the manual page has no such
        // exception.
        if (row.kind != option_kind::help && row.kind != option_kind::version) {
            EXPECT_TRUE(named.count(row.name)) << "README and docs/caustics.md leave out " << row.name;
        }
    }
}

// Reads the page's macros line by line: .SS opens a group, and .TP followed by a .B or .BI line
// with an option opens an entry, whose text runs to the next .TP or section.
TEST(asset_options, the_manual_page_says_what_the_table_says)
{
    assets_request request;
    const std::vector<option_row> table = option_table(request);
    // A manual page writes its dashes as "\-"; with the backslashes gone, "\-\-size" reads
    // "--size" and the searches below can find it.
    const std::string page = without(read_text(SHIMMERPOOL_SOURCE "/packaging/shimmerpool-assets.1"), "\\");
    std::istringstream lines(page);
    std::vector<std::string> line;
    for (std::string l; std::getline(lines, l);)
        line.push_back(l);
    std::map<std::string, int> named;
    std::string group;
    // Stops one short of the end because the body reads line k + 1; an empty page gives no turns
    // at all.
    for (size_t k = 0; k + 1 < line.size(); k++) {
        // The group holds for the entries that follow, until the next .SS line.
        if (line[k].rfind(".SS ", 0) == 0)
            group = line[k].substr(4);
        const size_t dashes = line[k + 1].find(" --");
        if (line[k] != ".TP" || line[k + 1].rfind(".B", 0) != 0 || dashes == std::string::npos)
            continue;
        // dashes is the space before the option, so the name starts one further on.
        const std::string name = option_at(line[k + 1], dashes + 1).first;
        // .BI --size " N"
        std::string value_name;
        // In .BI --size " N" the opening quote is at 11 and the closing one at 14, so one
        // character is taken from 13: "N".
        const size_t quote = line[k + 1].find("\" ");
        if (line[k + 1].rfind(".BI ", 0) == 0 && quote != std::string::npos)
            value_name = line[k + 1].substr(quote + 2, line[k + 1].find('"', quote + 2) - quote - 2);
        std::string text;
        // Stops at .TP, .SS or .SH, so that an entry is not held to a default or range that
        // belongs to the next.
        for (size_t j = k + 2; j < line.size() && line[j].rfind(".TP", 0) != 0 && line[j].rfind(".S", 0) != 0; j++)
            text += line[j] + "\n";
        const option_row *row = find_row(table, name);
        ASSERT_TRUE(row) << "the manual page names " << name << ", which the tool does not have";
        named[name]++;
        // The page's heading may be shorter than the table's group name, but must be its
        // beginning.
        EXPECT_EQ(std::string(row->group).substr(0, group.size()), group) << name;
        check_claims(*row, value_name, text, "manual page");
    }
    for (const option_row &row : table) {
        EXPECT_TRUE(named.count(row.name)) << "the manual page leaves out " << row.name;
    }
}

// Warnings do not refuse the line: it is parsed and they are collected in the request. They are
// compared as a whole list, so an extra one or another order fails too. With DIR, or with
// --exposure 0, ground and gain do take effect and nothing is said.
TEST(asset_options, ground_and_gain_given_where_the_tone_curve_replaces_them_are_warned_of)
{
    const std::string beside = " has no effect beside --exposure, whose tone curve replaces ground and gain";
    const std::string without_dir = " has no effect without DIR, where the frames take the tone curve of --exposure 1 "
                                    "(--exposure 0 keeps ground and gain)";
    const struct {
        std::vector<std::string> args, warnings;
    } cases[] = {
        {{"--png", "p", "--gain", "2"}, {"--gain" + without_dir}},
        {{"--png", "p", "--ground", "0.1", "--exposure", "2", "--gain", "1"}, {"--ground" + beside, "--gain" + beside}},
        {{"out", "--ground", "0.1", "--gain", "2"}, {}},
        {{"--png", "p", "--ground", "0.1", "--exposure", "0"}, {}},
        {{"--png", "p", "--exposure", "2"}, {}},
    };
    for (const auto &c : cases) {
        assets_request request;
        parse_into(request, c.args);
        // The label reads args[2], so a case needs at least three arguments; the same goes for the
        // next test.
        EXPECT_EQ(request.warnings, c.warnings) << c.args[2];
    }
}

// Each warned line has a counterpart that stays quiet: the option it depends on is given, the size
// is 32, or the size of 24 goes to a KTX2 file instead of DDS.
TEST(asset_options, texture_options_that_do_nothing_or_that_godot_misreads_are_warned_of)
{
    const std::string godot = ": Godot 3 reads the DDS files' levels of sides that are not a multiple of 4 short and refuses the "
                              "textures";
    const struct {
        std::vector<std::string> args, warnings;
    } cases[] = {
        {{"--png", "p", "--ktx2-light", "r16f"}, {"--ktx2-light has no effect without --ktx2"}},
        {{"--ktx2", "l.ktx2", "--ktx2-light", "r16f"}, {}},
        {{"--png", "p", "--dds-array"}, {"--dds-array has no effect without --dds, --dds-height or --dds-normals"}},
        {{"--dds-normals", "d", "--dds-array"}, {}},
        {{"--dds-height", "d", "--size", "24"}, {"--size 24 is not a power of two" + godot}},
        {{"--dds", "d", "--size", "32"}, {}},
        {{"--ktx2", "l.ktx2", "--size", "24"}, {}},
    };
    for (const auto &c : cases) {
        assets_request request;
        parse_into(request, c.args);
        EXPECT_EQ(request.warnings, c.warnings) << c.args[0] << " " << c.args[2];
    }
}

// A preview needs no output, so "no folder given" falls away, but ranges and conflicts are refused
// as in a run. The sheet case counts 32 frames in 5 columns: 7 rows, 35 cells, 3 of them empty.
// Without --sheet there is no sheet to fill, and a preview accepts the columns.
TEST(asset_options, frames_to_be_shown_need_no_output_and_are_checked_as_a_run_is)
{
    const struct {
        std::vector<std::string> args;
        std::string run, preview;  // the refusals, "" for none
    } cases[] = {
        {{}, "no folder given", ""},
        {{"--frames", "3", "--rgb"}, "no folder given", ""},
        {{"--size", "9999"}, "--size needs a whole number from 8 to 4096", "--size needs a whole number from 8 to 4096"},
        {{"--frames", "3", "dir"}, "shimmerpool reads 32 frames: leave out --frames or DIR (write --png or --sheet only)",
         "shimmerpool reads 32 frames: leave out --frames or DIR (write --png or --sheet only)"},
        {{"--sheet", "s.png", "--sheet-columns", "5"},
         "--sheet-columns 5 leaves 3 of 35 cells empty for 32 frames: columns that divide the frames, or --sheet-empty-cells",
         "--sheet-columns 5 leaves 3 of 35 cells empty for 32 frames: columns that divide the frames, or --sheet-empty-cells"},
        {{"--sheet-columns", "5"}, "no folder given", ""},
        {{"--mesh-only"}, "no folder given", "--mesh and --mesh-only need DIR"},
    };
    for (const auto &c : cases) {
        // The same arguments are parsed once for each use, so a rule that holds for only one of
        // them shows up.
        EXPECT_EQ(refusal(c.args), c.run) << c.args.size();
        EXPECT_EQ(refusal(c.args, request_use::preview), c.preview) << c.args.size();
    }
    // Shown frames are made as PNG frames are, whatever the outputs: 16-bit samples.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{}, {"--exr", "e"}, {"--png", "p"}}) {
        assets_request shown;
        parse_into(shown, args, request_use::preview);
        EXPECT_EQ(shown.caustics.bits, 16) << args.size();
        EXPECT_EQ(shown.caustics.exposure, 1) << args.size();
    }
    assets_request light;
    // The same --exr line in a plain run keeps 8 bits, which shows that the 16 above comes from
    // the preview and not from the output chosen.
    parse_into(light, {"--exr", "e"});
    EXPECT_EQ(light.caustics.bits, 8);
}
