#version 440
// Overlay glyphs and solid blocks: one instance per character cell, turned about its centre.

layout(location = 0) in vec2 at;
layout(location = 1) in vec2 size;
layout(location = 2) in uint glyph;
layout(location = 3) in vec4 color;
layout(location = 4) in float rot;

layout(location = 0) out vec2 v_local;
layout(location = 1) flat out uint v_glyph;
layout(location = 2) flat out vec4 v_colour;

layout(std140, binding = 0) uniform TextUniforms {
    vec2 viewport;
    float scale;
    float pad;
} u;

const vec2 corners[4] = vec2[4](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));

void main() {
    vec2 corner = corners[gl_VertexIndex];
    vec2 off = (corner - vec2(0.5)) * size;
    float c = cos(rot);
    float s = sin(rot);
    vec2 px = at + size * 0.5 + vec2(off.x * c - off.y * s, off.x * s + off.y * c);
    gl_Position = vec4(px.x / u.viewport.x * 2.0 - 1.0, 1.0 - px.y / u.viewport.y * 2.0, 0.0, 1.0);
    v_local = corner * 8.0;
    v_glyph = glyph;
    v_colour = color;
}
