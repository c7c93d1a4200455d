// The two shader programs of the renderer and the vertex layout they share.
#include <cstdio>
#include <cstdlib>

#include "platform/gfx_internal.h"
#include "platform/gl_internal.h"

namespace quelar::platform::gfx {

namespace {

// Pixel positions map to -1..1, so x = 80 in a target 320 wide becomes -0.5. With uFlip 1 row 0
// lands in the framebuffer's first row, as textures store it; with -1 it lands at the top of the
// window. No clamping is needed, so texels become 0..1 coordinates here, once per vertex.
const char* kPlainVertexShader = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec4 aColor;
uniform vec2 uTarget;
uniform float uFlip;
uniform vec2 uTexSize;
out vec2 vUV;
out vec4 vColor;
void main() {
  vec2 ndc = aPos / uTarget * 2.0 - 1.0;
  gl_Position = vec4(ndc.x, ndc.y * uFlip, 0.0, 1.0);
  vUV = aUV / uTexSize;
  vColor = aColor;
}
)";

// The vertex colour scales all four channels of a premultiplied texel, so it must be premultiplied
// too.
const char* kPlainFragmentShader = R"(#version 330 core
in vec2 vUV;
in vec4 vColor;
uniform sampler2D uTex;
out vec4 outColor;
void main() {
  outColor = texture(uTex, vUV) * vColor;
}
)";

// Coordinates stay in texels because the fragment shader clamps them before dividing by uTexSize.
// vClamp is flat, taken from one vertex of each triangle, so all three must carry the same
// rectangle.
const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec4 aClamp;
uniform vec2 uTarget;
uniform float uFlip;
out vec2 vUV;
out vec4 vColor;
flat out vec4 vClamp;
void main() {
  vec2 ndc = aPos / uTarget * 2.0 - 1.0;
  gl_Position = vec4(ndc.x, ndc.y * uFlip, 0.0, 1.0);
  vUV = aUV;
  vColor = aColor;
  vClamp = aClamp;
}
)";

// Source coordinates are clamped to the picture's rectangle so that neither neighbours in an
// atlas nor the rest of a sheet bleed into a sub-image: to texel centres when filtering
// linearly, to just inside the edge otherwise.
const char* kFragmentShader = R"(#version 330 core
in vec2 vUV;
in vec4 vColor;
flat in vec4 vClamp;
uniform sampler2D uTex;
uniform vec2 uTexSize;
uniform int uLinear;
out vec4 outColor;
void main() {
  vec2 p = uLinear == 1 ? clamp(vUV, vClamp.xy + 0.5, vClamp.zw - 0.5)
                        : clamp(vUV, vClamp.xy, vClamp.zw - 1.0 / 64.0);
  outColor = texture(uTex, p / uTexSize) * vColor;
}
)";

// Never returns a failed shader: the log goes to stderr and the program aborts.
GLuint Compile(GLenum type, const char* src) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    std::fprintf(stderr, "shader: %s\n", log);
    std::abort();
  }
  return s;
}

Shader Link(const char* vertex, const char* fragment) {
  GLuint vs = Compile(GL_VERTEX_SHADER, vertex);
  GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment);
  Shader sh;
  sh.program = glCreateProgram();
  glAttachShader(sh.program, vs);
  glAttachShader(sh.program, fs);
  glLinkProgram(sh.program);
  GLint ok = 0;
  glGetProgramiv(sh.program, GL_LINK_STATUS, &ok);
  if (!ok) {
    std::fprintf(stderr, "shader program failed to link\n");
    std::abort();
  }
  // Deleting an attached shader only marks it; GL frees it once the program no longer holds it.
  glDeleteShader(vs);
  glDeleteShader(fs);
  sh.uTarget = glGetUniformLocation(sh.program, "uTarget");
  sh.uFlip = glGetUniformLocation(sh.program, "uFlip");
  sh.uTexSize = glGetUniformLocation(sh.program, "uTexSize");
  // Gives -1 for the plain program, which is how BindState knows to skip it.
  sh.uLinear = glGetUniformLocation(sh.program, "uLinear");
  sh.uTex = glGetUniformLocation(sh.program, "uTex");
  return sh;
}

}  // namespace

// Repeated calls return at once, as ready is set last, when everything below exists.
void EnsureProgram() {
  Program& prog = renderer().programs;
  if (prog.ready) return;
  gl_internal::RequireContext();
  prog.clamped = Link(kVertexShader, kFragmentShader);
  prog.plain = Link(kPlainVertexShader, kPlainFragmentShader);

  glGenVertexArrays(1, &prog.vao);
  // Bound before the buffers so that it records the element buffer and the attribute setup;
  // BindState then restores both with one bind.
  glBindVertexArray(prog.vao);
  glGenBuffers(1, &prog.vbo);
  glGenBuffers(1, &prog.ebo);
  glBindBuffer(GL_ARRAY_BUFFER, prog.vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, prog.ebo);
  const GLsizei stride = kFloatsPerVertex * sizeof(float);
  const int sizes[] = {2, 2, 4, 4};
  size_t offset = 0;
  for (int i = 0; i < 4; i++) {
    glEnableVertexAttribArray(i);
    // Each pointer remembers the vertex buffer bound now, so Upload can refill it without setting
    // the layout again. The offsets run 0, 2, 4, 8 floats in a stride of 48 bytes.
    glVertexAttribPointer(i, sizes[i], GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offset * sizeof(float)));
    offset += sizes[i];
  }
  glGenSamplers(2, prog.samplers);
  for (int i = 0; i < 2; i++) {
    // Index 0 is nearest and 1 linear, as BindState picks them. Neither filter uses mipmaps, so a
    // texture with only its base level can be sampled.
    GLint f = i == 0 ? GL_NEAREST : GL_LINEAR;
    glSamplerParameteri(prog.samplers[i], GL_TEXTURE_MIN_FILTER, f);
    glSamplerParameteri(prog.samplers[i], GL_TEXTURE_MAG_FILTER, f);
    glSamplerParameteri(prog.samplers[i], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(prog.samplers[i], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  // Context-wide state set once: rows in client memory are tightly packed for uploads and
  // read-backs.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  prog.ready = true;
}

}  // namespace quelar::platform::gfx
