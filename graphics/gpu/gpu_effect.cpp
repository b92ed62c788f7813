/*
 * Builds one GPU program per pass from a single GLSL template: a pass index decodes into a blend
 * shader, a mask mode and three filters, which become defines placed ahead of the template.
 * Parameters set by name are kept in members and attached to a draw only when the current pass
 * reads them. The call order is Begin, BeginPass, any number of Draw calls, EndPass, End;
 * BeginPass fails unless Begin came first and the pass compiles, and Draw fails when no pass is
 * current. Programs compile on first use, a refusal is remembered so it is not retried, and the
 * destructor releases every compiled program. Methods that report status return true on failure.
 */
#include "graphics/gpu/gpu_effect.h"

#include <cstring>

#include "platform/log.h"

namespace quenlow {

namespace {

// One text for the vertex stage (VERTEX defined) and for every pixel
// program (B, M, N, G and X defined). Colours are true red, green, blue
// while computed; the result is stored with red and blue exchanged, as the
// device keeps pixels.
const char* const kTemplate = R"GLSL(
#ifdef VERTEX

layout(location = 0) in vec4 position;
layout(location = 1) in vec2 texcoord0;
layout(location = 2) in vec2 texcoord1;
out vec2 backCoord;
out vec2 foreCoord;

void main() {
    gl_Position = vec4(position.xy, 0.0, 1.0);
    backCoord = texcoord0;
    foreCoord = texcoord1;
}

#else

uniform float alpha;
uniform vec3 colorMultiply;
uniform float maskTransitionVague;
uniform float maskTransitionStep;
uniform sampler2D textureFore;
#if M != 0
uniform sampler2D textureMask;
#endif
#if B >= 4
uniform sampler2D textureBack;
#endif

in vec2 backCoord;
in vec2 foreCoord;
out vec4 fragColor;

void main() {
    vec4 fore = texture(textureFore, foreCoord);
#if M == 1
    fore.a *= texture(textureMask, foreCoord).a;
#elif M == 2
    float level = texture(textureMask, foreCoord).a;
    if (maskTransitionVague > 0.0) {
        fore.a *= clamp((1.0 / (maskTransitionVague * 2.0)) *
                        ((maskTransitionStep + maskTransitionVague) - level), 0.0, 1.0);
    } else {
        // No soft edge: mask levels up to the step show, the others hide.
        fore.a *= level <= maskTransitionStep + 0.5 / 255.0 ? 1.0 : 0.0;
    }
#endif
    fore.a *= alpha;
#if N
    fore.rgb = 1.0 - fore.rgb;
#endif
#if G
    fore.rgb = vec3(dot(fore.rgb, vec3(0.298912, 0.586611, 0.114478)));
#endif
#if X
    fore.rgb *= colorMultiply;
#endif

    vec4 result;
#if B == 0
    result = fore;
#elif B == 2
    result = vec4(fore.rgb * fore.a, 0.0);
#elif B == 3
    result = vec4(fore.rgb + (1.0 - fore.rgb) * (1.0 - fore.a), 1.0);
#else
    vec4 back = texture(textureBack, backCoord);
    float a = back.a * (1.0 - fore.a) + fore.a;
    if (a <= 0.0) {
        // Nothing covers the pixel: it stays as it was.
        result = back;
    } else {
        vec3 under = back.rgb * back.a * (1.0 - fore.a);
#if B == 4
        vec3 sum = under + fore.rgb * fore.a;
#else
        vec3 over = fore.rgb * fore.a * (1.0 - back.a);
#if B == 5
        vec3 mixed = clamp(back.rgb + fore.rgb, 0.0, 1.0);
#elif B == 6
        vec3 mixed = 1.0 - (1.0 - back.rgb) * (1.0 - fore.rgb);
#else
        vec3 mixed = (back.rgb * back.a) * (fore.rgb * fore.a);
#endif
#if B == 7
        vec3 sum = mixed + under + over;
#else
        vec3 sum = mixed * back.a * fore.a + under + over;
#endif
#endif
        result = vec4(sum / a, a);
    }
#endif
    fragColor = result.bgra;
}

#endif
)GLSL";

// Maps group 0..6 to the template's B value; for example, pass 80 is group 3 and uses B = 4.
constexpr int kShaderOfGroup[7] = {0, 2, 3, 4, 5, 6, 7};

// The pass tried at once: the plain normal blend, which nearly every first
// frame draws with anyway, so that trying it costs the start nothing.
constexpr int kTrialPass = 0;

}  // namespace

CGpuEffect::PassInfo CGpuEffect::DescribePass(int pass) {
    PassInfo info;
    // An out-of-range pass gets the defaults: shader 0, no mask or filters, and neither blending
    // nor back sampling.
    if (pass < 0 || pass >= kPassCount) return info;
    // Example: pass 83 gives group 3 and rest 11 (binary 1011), hence shader 4, mask 1, not
    // negative, grayscale, multiply. rest/8 is at most 2.
    const int group = pass / kPassesPerGroup, rest = pass % kPassesPerGroup;
    info.shader = kShaderOfGroup[group];
    info.mask = rest / 8;
    info.negative = (rest & 4) != 0;
    info.grayscale = (rest & 2) != 0;
    info.multiply = (rest & 1) != 0;
    info.alphaBlend = group <= 2;
    info.readsBack = group >= 3;
    return info;
}

std::string CGpuEffect::ShaderName(int pass) {
    const PassInfo p = DescribePass(pass);
    // std::to_string turns each bool into "0" or "1", so pass 83 is named
    // blend_4_mask_1_nega_0_gray_1_multiply_1.
    return "blend_" + std::to_string(p.shader) + "_mask_" + std::to_string(p.mask) + "_nega_" +
           std::to_string(p.negative) + "_gray_" + std::to_string(p.grayscale) + "_multiply_" +
           std::to_string(p.multiply);
}

const char* CGpuEffect::Template() { return kTemplate; }

// The #version line must come first, so VERTEX is defined after it, selecting the template's
// vertex branch.
std::string CGpuEffect::VertexSource() { return std::string("#version 330 core\n#define VERTEX\n") + kTemplate; }

std::string CGpuEffect::FragmentSource(int pass) {
    const PassInfo p = DescribePass(pass);
    // The pass name goes in as a GLSL comment, so the source of a refused pass names itself. The
    // defines precede the template, so its #if tests see them.
    std::string s = "#version 330 core\n// " + ShaderName(pass) + "\n";
    s += "#define B " + std::to_string(p.shader) + "\n";
    s += "#define M " + std::to_string(p.mask) + "\n";
    s += "#define N " + std::to_string(p.negative) + "\n";
    s += "#define G " + std::to_string(p.grayscale) + "\n";
    s += "#define X " + std::to_string(p.multiply) + "\n";
    return s + kTemplate;
}

CGpuEffect::CGpuEffect(platform::IGpuDevice& device) : device_(device) {}

CGpuEffect::~CGpuEffect() {
    for (platform::GpuProgram program : programs_)
        if (program) device_.ReleaseProgram(program);
}

platform::GpuProgram CGpuEffect::ProgramFor(int pass) {
    if (pass < 0 || pass >= kPassCount) return 0;
    // A refused pass returns its zero handle at once instead of compiling again.
    if (programs_[pass] || refused_[pass]) return programs_[pass];
    std::string errors;
    programs_[pass] = device_.CreateProgram(VertexSource(), FragmentSource(pass), &errors);
    if (!programs_[pass]) {
        // Logged once; the pass then draws nothing.
        refused_[pass] = true;
        FoundationLog(LOG_ERROR, "the drawing program %s does not compile: %s", ShaderName(pass).c_str(),
                      errors.c_str());
    }
    return programs_[pass];
}

// True when the trial pass's handle is zero, that is, when it failed to compile.
bool CGpuEffect::Compile() { return ProgramFor(kTrialPass) == 0; }

bool CGpuEffect::CompileAll() {
    bool failed = false;
    // ProgramFor comes before "|| failed" so that every pass is compiled; with the operands
    // swapped, short-circuiting would skip the remaining passes after the first failure.
    for (int pass = 0; pass < kPassCount; ++pass) failed = ProgramFor(pass) == 0 || failed;
    return failed;
}

int CGpuEffect::GetCompiledPassCount() const {
    int n = 0;
    // Refused passes hold zero handles and are not counted.
    for (platform::GpuProgram program : programs_) n += program != 0;
    return n;
}

// There is only one technique, so nothing is stored; any other name reports failure.
bool CGpuEffect::SetTechnique(const std::string& name) { return name != "technique0"; }

void CGpuEffect::SetFloat(const std::string& name, float value) { SetFloatArray(name, &value, 1); }

void CGpuEffect::SetFloatArray(const std::string& name, const float* values, int count) {
    // Names not matched below are ignored. For colorMultiply, missing components become 0; for
    // example, count 2 gives (v0, v1, 0).
    if (count < 1) return;
    if (name == "alpha") {
        alpha_ = values[0];
    } else if (name == "maskTransitionVague") {
        vague_ = values[0];
    } else if (name == "maskTransitionStep") {
        step_ = values[0];
    } else if (name == "colorMultiply") {
        for (int i = 0; i < 3; ++i) colorMultiply_[i] = i < count ? values[i] : 0.0f;
    }
}

void CGpuEffect::SetTexture(const std::string& name, platform::GpuTexture texture) {
    if (name == "textureFore")
        fore_ = texture;
    else if (name == "textureMask")
        mask_ = texture;
    else if (name == "textureBack")
        back_ = texture;
}

void CGpuEffect::Begin() {
    begun_ = true;
    // No pass is current until BeginPass succeeds.
    currentPass_ = -1;
}

bool CGpuEffect::BeginPass(int pass) {
    // Cleared before the checks, so a failed BeginPass leaves no pass current and a following Draw
    // fails instead of drawing with an earlier pass.
    currentPass_ = -1;
    if (!begun_ || !ProgramFor(pass)) return true;
    currentPass_ = pass;
    return false;
}

bool CGpuEffect::Draw(const platform::GpuVertex (&vertices)[4], platform::GpuBlend source,
                      platform::GpuBlend destination) {
    if (currentPass_ < 0) return true;
    const PassInfo info = DescribePass(currentPass_);
    platform::GpuQuad quad;
    quad.program = programs_[currentPass_];
    // Groups 3..6 write the composited pixel themselves, so fixed-function blending stays off for
    // them.
    quad.blend.enable = info.alphaBlend;
    quad.blend.source = source;
    quad.blend.destination = destination;
    // An opaque picture blended normally at full alpha replaces what is under
    // it: the same pixels without reading the target.
    if (info.alphaBlend && info.shader == 0 && info.mask == 0 && opaque_ && alpha_ >= 1.0f &&
        source == platform::GpuBlend::SrcAlpha && destination == platform::GpuBlend::InvSrcAlpha)
        quad.blend.enable = false;
    // The third field asks for linear filtering. textureBack is always point sampled; fore and
    // mask are linear unless the aligned hint holds, where point sampling gives the same pixels.
    if (info.readsBack) quad.samplers.push_back({"textureBack", back_, false});
    quad.samplers.push_back({"textureFore", fore_, !aligned_});
    if (info.mask != 0) quad.samplers.push_back({"textureMask", mask_, !aligned_});
    quad.uniforms.push_back({"alpha", {alpha_, 0, 0, 0}, 1});
    // Only the mask-transition branch of the template reads these two uniforms, so other passes
    // skip them.
    if (info.mask == 2) {
        quad.uniforms.push_back({"maskTransitionVague", {vague_, 0, 0, 0}, 1});
        quad.uniforms.push_back({"maskTransitionStep", {step_, 0, 0, 0}, 1});
    }
    if (info.multiply) quad.uniforms.push_back({"colorMultiply", {colorMultiply_[0], colorMultiply_[1], colorMultiply_[2], 0}, 3});
    for (int i = 0; i < 4; ++i) quad.vertices[i] = vertices[i];
    return device_.DrawQuad(quad);
}

void CGpuEffect::EndPass() { currentPass_ = -1; }

void CGpuEffect::End() {
    begun_ = false;
    // Clearing begun_ makes BeginPass fail until the next Begin.
    currentPass_ = -1;
}

}  // namespace quenlow
