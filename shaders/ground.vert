#version 440
// The ground surface: an indexed triangle mesh in the vertices' own colours.

layout(location = 0) in vec3 position;
layout(location = 1) in vec4 colour;

layout(location = 0) out vec3 v_colour;

// The first 128 bytes of the points' block, bound to the same buffer.
layout(std140, binding = 0) uniform GroundUniforms {
    mat4 vp;
    vec2 viewport;
    float size;
    uint mode;
    vec2 zr;
    vec2 ir;
    vec4 clip_lo;
    vec4 clip_hi;
} u;

void main() {
    gl_Position = u.vp * vec4(position, 1.0);
    v_colour = colour.rgb;
}
