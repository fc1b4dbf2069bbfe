// shimmerpool-assets: writes a good default set of shimmerpool's input files into a folder.
#include "convert/isolated_import.h"
#include "tools/asset_options.h"
#include "tools/asset_run.h"
#include "tools/tool_error.h"

#include <cstdio>
#include <exception>
#include <new>

int main(int argc, char **argv)
{
    // Before anything else: the model's import runs in this program started again (see isolated_import.h).
    serve_import_child(argc, argv);
    try {
        const assets_request request = parse_command_line(argc, argv);
        if (request.help) {
            fputs(help_text().c_str(), stdout);
            return 0;
        }
        run_assets(request);
        return 0;
    } catch (const tool_error &e) {
        fprintf(stderr, "shimmerpool-assets: %s\n", e.message.c_str());
        if (e.status == 2)
            fputs("(see shimmerpool-assets --help)\n", stderr);
        return e.status;
    } catch (const std::bad_alloc &) {
        fputs("shimmerpool-assets: out of memory\n", stderr);
    } catch (const std::exception &e) {
        fprintf(stderr, "shimmerpool-assets: %s\n", e.what());
    }
    return 1;
}
