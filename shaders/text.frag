#version 440

layout(location = 0) in vec2 v_local;
layout(location = 1) flat in uint v_glyph;
layout(location = 2) flat in vec4 v_colour;

layout(location = 0) out vec4 frag_colour;

layout(binding = 1) uniform sampler2D font;

void main() {
    ivec2 cell = ivec2(min(floor(v_local), vec2(7.0)));
    float lit = texelFetch(font, ivec2(8 * int(v_glyph) + cell.x, cell.y), 0).r;
    if (lit < 0.5) discard;
    frag_colour = v_colour;
}
