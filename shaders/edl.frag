#version 440
// Eye-dome lighting over the offscreen colour and depth, with the sky or a flat background
// where nothing was drawn and the compare divider.

layout(location = 0) out vec4 frag_colour;

layout(std140, binding = 0) uniform EdlUniforms {
    float near;
    float far;
    float strength;
    float radius;
    vec2 viewport;
    float split;
    float pad;
    vec4 fwd;
    vec4 right;
    vec4 up;
    vec4 sky;
} u;

layout(binding = 1) uniform sampler2D colour_tex;
layout(binding = 2) uniform sampler2D depth_tex;

// The logarithm of the distance from the eye; the far distance where nothing was drawn, so a
// background neighbour never darkens a pixel.
float logz_of(float d) {
    if (d >= 1.0) return log2(u.far);
    return log2(u.near * u.far / (u.far - d * (u.far - u.near)));
}

float logz(ivec2 p) {
    ivec2 q = clamp(p, ivec2(0), ivec2(u.viewport) - ivec2(1));
    return logz_of(texelFetch(depth_tex, q, 0).r);
}

// p is in pixels with y downwards.
vec3 background(vec2 p) {
    int mode = int(floor(u.sky.z + 0.5));
    if (mode == 1) return vec3(0.05, 0.06, 0.08);
    if (mode == 2) return vec3(1.0);
    if (mode == 3) return vec3(0.0);
    vec2 ndc = vec2(p.x / u.viewport.x * 2.0 - 1.0, 1.0 - p.y / u.viewport.y * 2.0);
    vec3 ray = normalize(u.fwd.xyz + u.right.xyz * (ndc.x * u.sky.y * u.sky.x) +
                         u.up.xyz * (ndc.y * u.sky.x));
    float t = ray.z;
    vec3 above = mix(vec3(0.74, 0.87, 0.97), vec3(0.12, 0.34, 0.80),
                     pow(clamp(1.6 * t, 0.0, 1.0), 0.6));
    vec3 below = mix(vec3(0.70, 0.82, 0.92), vec3(0.50, 0.62, 0.76), clamp(-2.0 * t, 0.0, 1.0));
    return mix(below, above, smoothstep(-0.02, 0.02, t));
}

void main() {
    // Framebuffer rows count upwards; the view's pixel rows count downwards.
    vec2 frag = gl_FragCoord.xy;
    ivec2 px = ivec2(frag);
    if (u.split >= 0.0 && abs(frag.x - u.split) < 1.0) {
        frag_colour = vec4(1.0);
        return;
    }
    float d = texelFetch(depth_tex, px, 0).r;
    if (d >= 1.0) {
        frag_colour = vec4(background(vec2(frag.x, u.viewport.y - frag.y)), 1.0);
        return;
    }
    vec4 c = texelFetch(colour_tex, px, 0);
    if (u.split >= 0.0 && frag.x < u.split) {
        frag_colour = c;
        return;
    }
    float zc = logz_of(d);
    if (zc >= log2(u.far) || u.strength <= 0.0) {
        frag_colour = c;
        return;
    }
    int r = int(u.radius);
    float response = max(0.0, zc - logz(px + ivec2(r, 0))) + max(0.0, zc - logz(px - ivec2(r, 0))) +
                     max(0.0, zc - logz(px + ivec2(0, r))) + max(0.0, zc - logz(px - ivec2(0, r)));
    float shade = exp(-(response / 4.0) * 300.0 * u.strength);
    frag_colour = vec4(c.rgb * shade, 1.0);
}
