#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "platform/gpu_device.h"

namespace quenlow {

// The effect through which every GPU layer is drawn: one technique,
// "technique0", of 168 passes, each a program made from one GLSL template
// with its factors as defines, and the parameters "alpha", "colorMultiply",
// "maskTransitionVague", "maskTransitionStep", "textureFore", "textureMask"
// and "textureBack", set by name.
//
// Pass index = group x 24 + M x 8 + N x 4 + G x 2 + X, where group 0..6
// selects the blend shader B = 0, 2, 3, 4, 5, 6, 7; M is 0 (no mask), 1 (a
// mask) or 2 (a mask transition); N, G and X are the negative, grayscale and
// colour-multiply filters. Groups 0..2 blend with the device's blend factors
// and sample textureFore and textureMask linearly; groups 3..6 compute the
// blend themselves from textureBack (point sampled), without blending.
//
// A pass's program is compiled at its first use; Compile tries the plain
// normal blend at once so that a driver that refuses the template fails
// early (a pass refused later draws nothing and is logged once).
class CGpuEffect {
public:
    static constexpr int kPassCount = 168;
    static constexpr int kPassesPerGroup = 24;

    struct PassInfo {
        int shader = 0;  // B: 0, 2, 3, 4, 5, 6 or 7
        int mask = 0;    // M: 0, 1 or 2
        bool negative = false;
        bool grayscale = false;
        bool multiply = false;
        bool alphaBlend = false;  // fixed-function blending (groups 0..2)
        bool readsBack = false;   // samples textureBack (groups 3..6)
    };
    static PassInfo DescribePass(int pass);
    // blend_B_mask_M_nega_N_gray_G_multiply_X.
    static std::string ShaderName(int pass);
    // The template and the two stages made from it for a pass.
    static const char* Template();
    static std::string VertexSource();
    static std::string FragmentSource(int pass);

    explicit CGpuEffect(platform::IGpuDevice& device);
    ~CGpuEffect();
    CGpuEffect(const CGpuEffect&) = delete;
    CGpuEffect& operator=(const CGpuEffect&) = delete;

    // Compiles the plain normal blend's pass; true on failure (the
    // compiler's messages are logged).
    bool Compile();
    // Compiles every pass now; true when one fails.
    bool CompileAll();
    int GetCompiledPassCount() const;

    // True for an unknown technique.
    bool SetTechnique(const std::string& name);
    void SetFloat(const std::string& name, float value);
    void SetFloatArray(const std::string& name, const float* values, int count);
    void SetTexture(const std::string& name, platform::GpuTexture texture);

    // What the caller knows of the next draws, for cheaper equal work:
    // aligned, every pixel samples the centre of a texel, where linear and
    // point sampling agree; opaque, the fore texture has alpha 1 everywhere,
    // so that a normal blend at full alpha without a mask is a copy.
    void SetDrawHints(bool aligned, bool opaque) {
        aligned_ = aligned;
        opaque_ = opaque;
    }

    // Begin and End bracket passes; BeginPass makes the pass current (true
    // when it cannot be compiled or the index is out of range).
    void Begin();
    bool BeginPass(int pass);
    // Draws the four vertices through the current pass, blending (in groups
    // 0..2) with the given factors. True on failure.
    bool Draw(const platform::GpuVertex (&vertices)[4], platform::GpuBlend source, platform::GpuBlend destination);
    void EndPass();
    void End();

    // Around a device reset. Programs survive it.
    void OnLostDevice() {}
    void OnResetDevice() {}

private:
    platform::GpuProgram ProgramFor(int pass);

    platform::IGpuDevice& device_;
    std::array<platform::GpuProgram, kPassCount> programs_{};
    std::array<bool, kPassCount> refused_{};
    int currentPass_ = -1;
    bool begun_ = false;
    float alpha_ = 1.0f;
    float colorMultiply_[3] = {0, 0, 0};
    float vague_ = 0;
    float step_ = 0;
    platform::GpuTexture fore_ = 0;
    platform::GpuTexture mask_ = 0;
    platform::GpuTexture back_ = 0;
    bool aligned_ = false;
    bool opaque_ = false;
};

}  // namespace quenlow
