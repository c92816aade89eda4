#version 440
// Points and pick markers: one instance per point, four corners of a square each.

layout(location = 0) in vec3 position;
layout(location = 1) in vec4 colour;
layout(location = 2) in uint info;
layout(location = 3) in uint flags;

layout(location = 0) flat out vec3 v_colour;

layout(std140, binding = 0) uniform PointUniforms {
    mat4 vp;
    vec2 viewport;
    float size;
    uint mode;
    vec2 zr;
    vec2 ir;
    vec4 clip_lo;
    vec4 clip_hi;
    uint class_mask;
    uint edit_mode;
} u;

const vec2 corners[4] = vec2[4](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));

// Unlisted codes share one purple, so that a class the table does not know cannot pass for a
// known one.
const vec3 class_colours[19] = vec3[19](
    vec3(0.55, 0.55, 0.55), vec3(0.80, 0.80, 0.80), vec3(0.65, 0.45, 0.25),
    vec3(0.60, 0.85, 0.40), vec3(0.20, 0.70, 0.25), vec3(0.05, 0.45, 0.15),
    vec3(0.90, 0.25, 0.20), vec3(1.00, 0.20, 0.80), vec3(0.95, 0.65, 0.10),
    vec3(0.15, 0.40, 0.95), vec3(0.45, 0.30, 0.55), vec3(0.35, 0.35, 0.40),
    vec3(0.60, 0.20, 0.70), vec3(0.60, 0.20, 0.70), vec3(0.60, 0.20, 0.70),
    vec3(0.60, 0.20, 0.70), vec3(0.60, 0.20, 0.70), vec3(0.30, 0.75, 0.85),
    vec3(1.00, 1.00, 0.30));

vec3 ramp(float t) {
    float x = clamp(t, 0.0, 1.0) * 4.0;
    if (x < 1.0) return mix(vec3(0.1, 0.2, 0.8), vec3(0.0, 0.8, 0.9), x);
    if (x < 2.0) return mix(vec3(0.0, 0.8, 0.9), vec3(0.2, 0.8, 0.2), x - 1.0);
    if (x < 3.0) return mix(vec3(0.2, 0.8, 0.2), vec3(0.95, 0.9, 0.1), x - 2.0);
    return mix(vec3(0.95, 0.9, 0.1), vec3(0.9, 0.15, 0.1), x - 3.0);
}

vec3 class_colour(uint cls) {
    return cls < 19u ? class_colours[cls] : vec3(0.60, 0.20, 0.70);
}

void main() {
    uint cls = info & 0xffu;
    if ((flags & 4u) != 0u) cls = (flags >> 8) & 0xffu;
    bool held = (info & 0x1000000u) != 0u;
    if ((flags & 1u) != 0u) held = true;
    if ((flags & 8u) != 0u) held = false;

    bool hidden_class = ((u.class_mask >> min(cls, 31u)) & 1u) == 0u;
    bool hidden_held = held && (u.edit_mode & 1u) == 0u;
    bool clipped = u.clip_lo.w > 0.5 &&
        (any(lessThan(position, u.clip_lo.xyz)) || any(greaterThan(position, u.clip_hi.xyz)));
    if (hidden_class || hidden_held || clipped) {
        // Outside the clip volume: nothing is rasterised.
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        v_colour = vec3(0.0);
        return;
    }

    vec4 clip = u.vp * vec4(position, 1.0);
    vec2 corner = corners[gl_VertexIndex];
    gl_Position = vec4(clip.xy + corner * u.size / u.viewport * clip.w, clip.z, clip.w);

    vec3 c;
    if (u.mode == 1u) {
        c = ramp((position.z - u.zr.x) / max(u.zr.y - u.zr.x, 0.001));
    } else if (u.mode == 2u) {
        c = class_colour(cls);
    } else if (u.mode == 3u) {
        float intensity = float((info >> 8) & 0xffffu);
        float t = clamp((intensity - u.ir.x) / max(u.ir.y - u.ir.x, 1.0), 0.0, 1.0);
        c = vec3(t);
    } else {
        c = colour.rgb;
    }
    if (held) c = vec3(0.30, 0.30, 0.38);
    if ((flags & 2u) != 0u) c = vec3(1.0, 0.95, 0.0);
    v_colour = c;
}
