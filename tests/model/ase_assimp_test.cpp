// The default mesh as assimp's ASE importer reads it, against what our reader stores.
#include "model/ase_reader.h"
#include "model/mesh_store.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace shimmerpool;

namespace {

// Faces whose three corners name a vertex and a normal the mesh has: those the drawing sends.
int drawable_faces()
{
    int n = 0;
    for (int32_t f = 0; f < mesh.face_count; f++) {
        bool ok = true;
        for (int k = 0; k < 3; k++)
            ok = ok && index_in(mesh.mesh_faces[f].vertex_index[k], mesh.vertex_count) &&
                 index_in(mesh.mesh_faces[f].normal_index[k], mesh.vertex_count);
        n += ok;
    }
    return n;
}

} // namespace

TEST(default_mesh, assimp_counts_what_our_reader_stores)
{
    const std::string info = scratch_path("assimp-info.txt");
    ASSERT_EQ(run_command("assimp info " + quoted(SHIMMERPOOL_ASSETS "/simple1.ase") + " > " + info + " 2>&1"), 0);
    const std::vector<unsigned char> b = read_bytes(info);
    const std::string text(b.begin(), b.end());
    auto field = [&](const std::string &name) {
        const size_t at = text.find(name);
        return at == std::string::npos ? -1L : atol(text.c_str() + at + name.size());
    };

    clear_mesh_store();
    mesh_reader = mesh_reader_state{};
    testing::internal::CaptureStdout();
    load_mesh_file(SHIMMERPOOL_ASSETS "/simple1.ase");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(field("Vertices:"), mesh.vertex_count);
    EXPECT_EQ(field("Faces:"), mesh.face_count);
    EXPECT_EQ(field("Faces:"), drawable_faces());
    EXPECT_EQ(mesh.color_vertex_count, mesh.vertex_count);
    clear_mesh_store();
}
