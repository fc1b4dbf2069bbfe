// Arbitrary text through the ASE reader and then the mesh drawing (into the recording GL).
#include "model/ase_reader.h"
#include "model/mesh_store.h"
#include "render/mesh_draw.h"
#include "tests/seam/fake_gl.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sanitizer/allocator_interface.h>
#include <string>

using namespace shimmerpool;

namespace {
struct mesh_stopped {};

// Bytes the reader asks for while it reads one input. Every count is cut to what the text could
// fill, and a count line said again must not ask for its array anew, so this stays in proportion
// to the text however large the counts and however many count lines there are.
size_t allocated = 0;
bool counting = false;
void on_allocation(const volatile void *, size_t n)
{
    if (counting)
        allocated += n;
}
void on_release(const volatile void *) {}
const size_t bytes_per_byte = 16, bytes_at_least = 1 << 14;
} // namespace

// The reader's ways of ending the process (a second mesh, no memory) end just this input here.
void shimmerpool::mesh_exit(int) { throw mesh_stopped{}; }

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The count lines would only slow the fuzzer down.
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    __sanitizer_install_malloc_and_free_hooks(on_allocation, on_release);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    clear_mesh_store();
    mesh_reader = mesh_reader_state{};
    allocated = 0;
    counting = true;
    try {
        parse_mesh_text(text.data(), text.size());
    } catch (const mesh_stopped &) {
    }
    counting = false;
    if (allocated > bytes_per_byte * size + bytes_at_least) {
        fprintf(stderr, "the reader asked for %zu bytes for %zu bytes of text\n", allocated, size);
        abort();
    }
    fake_reset();
    paint_mesh();
    return 0;
}
