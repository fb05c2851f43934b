// The peer: Mesa's OSMesa (llvmpipe) drawing the filler benchmarks' 400 triangles into a
// 320 x 200 picture, Gouraud-shaded and textured (nearest texel, 256 x 256), so that a run
// shows the fillers beside a general-purpose software renderer. llvmpipe's threads are its
// own (LP_NUM_THREADS=1 for one core); each iteration ends with glFinish.
#include <GL/osmesa.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "floor.h"
#include "triangles.h"

namespace {

// The vectors must keep their storage while the context is in use: OSMesa draws straight into
// picture, and the client arrays hold bare pointers into xy, rgb and uv that are read again at
// every draw.
struct Peer {
    OSMesaContext context = nullptr;
    std::vector<uint8_t> picture = std::vector<uint8_t>(320 * 200 * 4);
    std::vector<float> xy, rgb, uv;
    GLuint texture = 0;
    bool ready = false;

    // Runs once, before any timing. ready is set last, so a failed context leaves it false and
    // draw() skips the benchmark.
    Peer()
    {
        context = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
        if (!context || !OSMesaMakeCurrent(context, picture.data(), GL_UNSIGNED_BYTE, 320, 200))
            return;
        for (const BenchCorner& c : bench_triangles()) {
            xy.insert(xy.end(), {c.x, c.y});
            // Intensity 0..62.5 becomes a grey of 0..1, so 31.25 gives 0.5; below, texture
            // position 128 becomes 0.5 likewise.
            const float level = c.i / 62.5f;
            rgb.insert(rgb.end(), {level, level, level});
            uv.insert(uv.end(), {c.u / 256.0f, c.v / 256.0f});
        }
        glViewport(0, 0, 320, 200);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Bottom is 200 and top is 0, so y grows downwards and one unit is one pixel, as in the
        // triangles' coordinates.
        glOrtho(0, 320, 200, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_DITHER);
        glShadeModel(GL_SMOOTH);
        std::vector<uint8_t> texels(65536);
        // Each texel is its column XOR its row, cut to 8 bits: k = 0x0305 is column 5 of row 3 and
        // gives 6.
        for (int k = 0; k < 65536; ++k)
            texels[size_t(k)] = static_cast<uint8_t>(k ^ (k >> 8));
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 256, 256, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                     texels.data());
        // The default minifying filter wants mipmaps; with level 0 alone the texture would be
        // incomplete and would not be applied.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, xy.data());
        ready = true;
    }
    int corners() const { return static_cast<int>(xy.size() / 2); }
};

// Built on the first call, so a run that selects neither benchmark creates no context.
Peer& peer()
{
    static Peer p;
    return p;
}

void draw(benchmark::State& state, bool textured)
{
    Peer& p = peer();
    if (!p.ready) {
        state.SkipWithError("OSMesa gave no context");
        return;
    }
    // Both benchmarks share one context, so each branch also switches off what the other left on.
    if (textured) {
        glDisableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, p.uv.data());
        glEnable(GL_TEXTURE_2D);
    } else {
        glDisable(GL_TEXTURE_2D);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(3, GL_FLOAT, 0, p.rgb.data());
    }
    // Without glFinish the loop could time little more than the queuing of the 1,200 corners.
    bench_frames(state, [&] {
        glDrawArrays(GL_TRIANGLES, 0, p.corners());
        glFinish();
    });
    const char* threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel(std::string("llvmpipe, ") + (threads ? threads : "all") + " threads");
    state.counters["triangles"] = p.corners() / 3;
}

void BM_peer_osmesa_gouraud(benchmark::State& state) { draw(state, false); }
BENCHMARK(BM_peer_osmesa_gouraud);

void BM_peer_osmesa_texture(benchmark::State& state) { draw(state, true); }
BENCHMARK(BM_peer_osmesa_texture);

}  // namespace
