// shimmerpool-assets: writes a good default set of shimmerpool's input files into a folder.
#include "convert/isolated_import.h"
#include "options/asset_options.h"
#include "tools/asset_run.h"
#include "tools/report.h"
#include "options/tool_error.h"

#include <csignal>
#include <exception>
#include <new>

using namespace shimmerpool;

int main(int argc, char **argv)
{
    // Before anything else: the model's import runs in this program started again (see isolated_import.h).
    serve_import_child(argc, argv);
    // Standard output closed early (a pipe into head) must not end a run whose set is already in place:
    // what goes there is only said after the commit.
    signal(SIGPIPE, SIG_IGN);
    try {
        const assets_request request = parse_command_line(argc, argv);
        if (request.help) {
            report_text(help_text());
            return exit_success;
        }
        if (request.version) {
            report_text(version_text());
            return exit_success;
        }
        run_assets(request);
        return exit_success;
    } catch (const tool_error &e) {
        if (e.status == exit_usage)
            report_usage_error(e.message);
        else
            report_error(e.message);
        return e.status;
    } catch (const std::bad_alloc &) {
        report_error("out of memory");
    } catch (const std::exception &e) {
        // The libraries' failures, in their own words.
        report_error(e.what());
    }
    return exit_failure;
}
