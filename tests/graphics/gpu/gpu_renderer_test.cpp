// The GPU renderer, its surfaces and layers on the recording fake device.
#include "graphics/gpu/gpu_renderer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "graphics/gpu/gpu_effect.h"
#include "graphics/gpu/gpu_layer.h"
#include "graphics/gpu/gpu_surface.h"
#include "graphics/image_test_support.h"
#include "graphics/layer_set.h"
#include "platform/fake/fake_gpu_device.h"
#include "support/render_basics.h"

using namespace quenlow;
using quenlow::test::kIdentity;
using quenlow::test::SomeWindow;
using platform::FakeGpu;
using platform::GpuBlend;

namespace {

// Installs a fake device with a 64×48 client area for each test and initialises a renderer on it.
// The fake records textures, clears, copies, draws and presents for the tests to inspect.
class GpuRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        gpu = std::make_shared<FakeGpu>();
        gpu->clientWidth = 64;
        gpu->clientHeight = 48;
        // Declared before renderer, so it outlives the renderer when members are destroyed in
        // reverse order.
        scope_ = std::make_unique<platform::ScopedFakeGpuDevice>(gpu);
        renderer = std::make_shared<CGpuRenderer>();
        ASSERT_FALSE(renderer->Initialize(SomeWindow()));
    }

    std::shared_ptr<CGpuSurface> Surface(int w, int h, ISurface::PIXEL_BITS bits, std::uint32_t flags = 0) {
        auto s = std::static_pointer_cast<CGpuSurface>(renderer->CreateSurface());
        // Create returns false on success. EXPECT is non-fatal, so the surface is returned even if
        // creation fails.
        EXPECT_FALSE(s->Create(w, h, bits, flags));
        return s;
    }
    std::shared_ptr<CGpuLayer> Layer(std::shared_ptr<ISurface> surface) {
        auto layer = std::static_pointer_cast<CGpuLayer>(renderer->CreateLayer());
        layer->SetSurface(std::move(surface));
        return layer;
    }
    // at() throws for a handle the fake no longer holds, for example a released texture.
    const platform::FakeGpuTexture& Texture(platform::GpuTexture t) { return gpu->textures.at(t); }

    std::shared_ptr<FakeGpu> gpu;
    std::unique_ptr<platform::ScopedFakeGpuDevice> scope_;
    std::shared_ptr<CGpuRenderer> renderer;
};

}  // namespace

TEST(GpuEffect, PassTableAndShaderNames) {
    // Seven shader groups of 24 passes each. The index is group·24 + mask·8 + negative·4 +
    // grayscale·2 + multiply, with mask ranging 0..2.
    EXPECT_EQ(CGpuEffect::kPassCount, 168);
    // Group g uses shader shaders[g], so shader 1 is never used. For example, pass 80 is group 3,
    // shader 4, mask 1.
    const int shaders[7] = {0, 2, 3, 4, 5, 6, 7};
    for (int pass = 0; pass < CGpuEffect::kPassCount; ++pass) {
        const CGpuEffect::PassInfo p = CGpuEffect::DescribePass(pass);
        const int group = pass / 24;
        EXPECT_EQ(p.shader, shaders[group]) << pass;
        EXPECT_EQ(pass, group * 24 + p.mask * 8 + p.negative * 4 + p.grayscale * 2 + p.multiply) << pass;
        // The first three groups (passes 0..71) blend in hardware. Groups 3..6 (passes 72..167)
        // read the destination back.
        EXPECT_EQ(p.alphaBlend, pass < 72) << pass;
        EXPECT_EQ(p.readsBack, pass >= 72) << pass;
        const std::string source = CGpuEffect::FragmentSource(pass);
        // The shader and mask numbers are defines in each pass's source, so one template yields
        // every program.
        EXPECT_NE(source.find("#define B " + std::to_string(p.shader) + "\n"), std::string::npos);
        EXPECT_NE(source.find("#define M " + std::to_string(p.mask) + "\n"), std::string::npos);
    }
    EXPECT_EQ(CGpuEffect::ShaderName(0), "blend_0_mask_0_nega_0_gray_0_multiply_0");
    // 7 = negative·4 + grayscale·2 + multiply. 167 is the last group, mask 2, with every filter.
    EXPECT_EQ(CGpuEffect::ShaderName(7), "blend_0_mask_0_nega_1_gray_1_multiply_1");
    EXPECT_EQ(CGpuEffect::ShaderName(167), "blend_7_mask_2_nega_1_gray_1_multiply_1");
    EXPECT_EQ(CGpuEffect::ShaderName(72 + 8), "blend_4_mask_1_nega_0_gray_0_multiply_0");
    // Every parameter of the effect is named in the template.
    for (const char* name : {"alpha", "colorMultiply", "maskTransitionVague", "maskTransitionStep", "textureFore",
                             "textureMask", "textureBack"})
        EXPECT_NE(std::string(CGpuEffect::Template()).find(name), std::string::npos) << name;
}

TEST(GpuRendererInit, FailuresLeaveNothingBehind) {
    auto gpu = std::make_shared<FakeGpu>();
    {
        // The second argument makes the fake offer no suitable context, so Initialize fails (true)
        // and no device remains.
        platform::ScopedFakeGpuDevice none(gpu, true);  // no suitable context
        auto renderer = std::make_shared<CGpuRenderer>();
        EXPECT_TRUE(renderer->Initialize(SomeWindow()));
        EXPECT_EQ(renderer->GetDevice(), nullptr);
    }
    platform::ScopedFakeGpuDevice scope(gpu);
    struct {
        const char* what;
        int w, h;
        bool failBackBuffer;
        std::string failPrograms;
    } cases[] = {
        {"empty client area", 0, 0, false, ""},
        {"no back buffer", 64, 48, true, ""},
        {"a refused program", 64, 48, false, "#define B"},
    };
    for (const auto& c : cases) {
        gpu->clientWidth = c.w;
        gpu->clientHeight = c.h;
        gpu->failBackBuffer = c.failBackBuffer;
        gpu->failProgramsWith = c.failPrograms;
        auto renderer = std::make_shared<CGpuRenderer>();
        test::LogCapture log;
        EXPECT_TRUE(renderer->Initialize(SomeWindow())) << c.what;
        // Each failure leaves no device alive and a width of 0. A later frame must run without
        // presenting anything.
        EXPECT_EQ(gpu->devicesAlive, 0) << c.what;  // the context is gone before the software renderer comes
        EXPECT_EQ(renderer->GetWidth(), 0) << c.what;
        renderer->BeginFrame();
        renderer->Clear();
        renderer->EndFrame();
        EXPECT_EQ(gpu->presents, 0);
    }
}

TEST(GpuRendererInit, MinimisedWindowIsRestoredAndOneProgramIsTried) {
    auto gpu = std::make_shared<FakeGpu>();
    // The fake reports the window minimised. Initialize restores it once and then sizes the back
    // buffer to 640×480.
    gpu->minimized = true;
    platform::ScopedFakeGpuDevice scope(gpu);
    auto renderer = std::make_shared<CGpuRenderer>();
    ASSERT_FALSE(renderer->Initialize(SomeWindow()));
    EXPECT_EQ(gpu->restores, 1);
    EXPECT_EQ(renderer->GetWidth(), 640);
    EXPECT_EQ(renderer->GetHeight(), 480);
    EXPECT_EQ(gpu->backBufferWidth, 640);
    // A trial compile; the other passes wait for their first use.
    EXPECT_EQ(gpu->programsCompiled, 1);
    EXPECT_EQ(renderer->GetEffect()->GetCompiledPassCount(), 1);
    // SetTechnique returns false on success, so technique0 is accepted and technique1 is refused.
    EXPECT_FALSE(renderer->GetEffect()->SetTechnique("technique0"));
    EXPECT_TRUE(renderer->GetEffect()->SetTechnique("technique1"));
}

TEST_F(GpuRendererTest, SurfaceSizesAndPowerOfTwoTextures) {
    auto s = Surface(800, 600, ISurface::PIXEL_BITS_ARGB);
    EXPECT_EQ(s->GetTextureWidth(), 800);
    // 800 ARGB pixels take 4 bytes each, giving a pitch of 3200.
    EXPECT_EQ(s->GetPitch(), 3200);
    renderer->GetDevice()->SetPowerOfTwoOnly(true);
    struct {
        int w, h, tw, th;
    } sizes[] = {{800, 600, 1024, 1024}, {1, 1, 2, 2}, {3, 17, 4, 32}, {1024, 2, 1024, 2}};
    for (auto z : sizes) {
        auto t = Surface(z.w, z.h, ISurface::PIXEL_BITS_8);
        EXPECT_EQ(t->GetWidth(), z.w);
        EXPECT_EQ(t->GetHeight(), z.h);
        EXPECT_EQ(t->GetTextureWidth(), z.tw);
        EXPECT_EQ(t->GetTextureHeight(), z.th);
        // The byte size counts only the picture, one byte per 8-bit pixel, and not the padded
        // texture.
        EXPECT_EQ(t->GetByteSize(), static_cast<std::int64_t>(z.w) * z.h);
        EXPECT_EQ(Texture(t->GetTexture()).width, z.tw);
    }
    // The padding of an uploaded texture is zero.
    auto p = Surface(3, 3, ISurface::PIXEL_BITS_ARGB);
    p->Lock();
    p->Fill(0xFFFFFFFF);
    p->Unlock();
    const auto& bytes = Texture(p->GetTexture()).bytes;
    // A 3×3 surface gets a 4×4 texture of 64 bytes. Only the first byte of each texel inside the
    // 3×3 area is 0xFF; the padding stays zero.
    ASSERT_EQ(bytes.size(), 4u * 4 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(bytes[(y * 4 + x) * 4], (x < 3 && y < 3) ? 0xFF : 0) << x << "," << y;
}

TEST_F(GpuRendererTest, CreateRefusesWhatTheDeviceCannotHold) {
    test::LogCapture log;
    auto s = std::static_pointer_cast<CGpuSurface>(renderer->CreateSurface());
    gpu->maxTextureSize = 4096;
    struct {
        int w, h, bits;
    } bad[] = {{4097, 10, 2}, {10, 4097, 1}, {0, 10, 2}, {10, -1, 0}, {10, 10, 3}, {10, 10, -1}};
    for (auto b : bad) {
        EXPECT_TRUE(s->Create(b.w, b.h, static_cast<ISurface::PIXEL_BITS>(b.bits), 0)) << b.w << "x" << b.h;
        // After a refusal the surface has no texture and gives no row, even while locked.
        EXPECT_EQ(s->GetTexture(), 0u);
        s->Lock();
        EXPECT_EQ(s->GetRow(0), nullptr);
        s->Unlock();
    }
    gpu->maxTextureSize = 65536;
    // The device would allow this size, but CSurface::kMaxSide does not.
    EXPECT_TRUE(s->Create(CSurface::kMaxSide + 1, 4, ISurface::PIXEL_BITS_ARGB, 0));
    gpu->failCreateTexture = true;
    EXPECT_TRUE(s->Create(8, 8, ISurface::PIXEL_BITS_ARGB, 0));
    EXPECT_TRUE(s->Create(8, 8, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET));
    // A render target whose texture failed is not registered with the renderer.
    EXPECT_FALSE(renderer->IsRegistered(s.get()));
    s->Fill(0x12345678);  // nothing to fill
    gpu->failCreateTexture = false;
    // The same surface object can be created successfully after earlier failures.
    EXPECT_FALSE(s->Create(8, 8, ISurface::PIXEL_BITS_ARGB, 0));
}

TEST_F(GpuRendererTest, RowsOnlyWhileLockedAndUploadOnlyAfterARow) {
    auto s = Surface(4, 2, ISurface::PIXEL_BITS_ARGB);
    const platform::GpuTexture t = s->GetTexture();
    EXPECT_EQ(s->GetRow(0), nullptr);
    s->Lock();
    s->Unlock();
    // Lock and Unlock without a GetRow call upload nothing.
    EXPECT_EQ(Texture(t).uploads, 0);  // no row asked for: nothing to send
    s->Lock();
    s->Lock();  // nested, as a pixel operation inside a caller's lock
    ASSERT_NE(s->GetRow(1), nullptr);
    std::uint32_t v = 0x80402010;
    std::memcpy(s->GetRow(1) + 4, &v, 4);
    s->Unlock();
    // Only the outermost Unlock uploads, so the inner Unlock sends nothing.
    EXPECT_EQ(Texture(t).uploads, 0);
    EXPECT_EQ(s->GetPixel({1, 1}), 0x80402010u);
    s->Unlock();
    EXPECT_EQ(Texture(t).uploads, 1);
    EXPECT_EQ(s->GetRow(0), nullptr);
    // Once unlocked, GetPixel returns 0xFFFFFFFF instead of a pixel.
    EXPECT_EQ(s->GetPixel({1, 1}), 0xFFFFFFFFu);  // not locked: no pixels
    std::uint32_t sent;
    // Byte offset (1·4 + 1)·4 is pixel (1, 1) in a texture 4 pixels wide, where the row write
    // landed.
    std::memcpy(&sent, &Texture(t).bytes[(1 * 4 + 1) * 4], 4);
    EXPECT_EQ(sent, 0x80402010u);

    // A render target has no rows; Fill and Clear clear it on the device.
    auto target = Surface(4, 2, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET);
    target->Lock();
    EXPECT_EQ(target->GetRow(0), nullptr);
    target->Unlock();
    auto other = Surface(4, 2, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET);
    renderer->SetRenderTarget(other.get());
    // Filling a target that is not current clears its texture on the device, then makes the
    // previous target current again.
    target->Fill(0x11223344);
    ASSERT_FALSE(gpu->clears.empty());
    EXPECT_EQ(gpu->clears.back(), std::make_pair(target->GetTexture(), 0x11223344u));
    EXPECT_EQ(renderer->GetRenderTarget(), other.get());  // the target before comes back
    EXPECT_EQ(gpu->target, other->GetTexture());
    target->Clear();
    EXPECT_EQ(gpu->clears.back(), std::make_pair(target->GetTexture(), 0u));
}

TEST_F(GpuRendererTest, FramesClearsTargetsAndReadBack) {
    renderer->BeginFrame();
    renderer->Clear();
    // Texture 0 in the clear record stands for the back buffer.
    EXPECT_EQ(gpu->clears.back(), std::make_pair(platform::GpuTexture(0), 0u));
    auto target = Surface(8, 8, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET);
    renderer->SetRenderTarget(target.get());
    EXPECT_EQ(renderer->GetRenderTarget(), target.get());
    renderer->Clear();
    EXPECT_EQ(gpu->clears.back().first, target->GetTexture());
    // Read-back gives the back buffer whatever target is current, as RGB.
    std::memset(gpu->backBuffer.data(), 0x5A, gpu->backBuffer.size());
    auto copy = renderer->CreateSurface();
    copy->Create(1, 1, ISurface::PIXEL_BITS_8, 0);
    // ReadBack remakes the 1×1 8-bit surface as a 64×48 RGB copy of the back buffer, even while a
    // target is current.
    renderer->ReadBack(copy);
    EXPECT_EQ(copy->GetPixelBits(), ISurface::PIXEL_BITS_RGB);
    EXPECT_EQ(copy->GetWidth(), 64);
    EXPECT_EQ(copy->GetHeight(), 48);
    copy->Lock();
    // Every byte of the back buffer was 0x5A, alpha included.
    EXPECT_EQ(copy->GetPixel({63, 47}), 0x5A5A5A5Au);
    copy->Unlock();
    auto memory = std::make_shared<CSurface>();
    renderer->ReadBack(memory);
    EXPECT_EQ(memory->GetPixel({0, 0}), 0x5A5A5A5Au);
    renderer->ReadBack(nullptr);
    renderer->SetRenderTarget(nullptr);
    renderer->EndFrame();
    // EndFrame presents once, and the pending-clear flag is false after the frame.
    EXPECT_EQ(gpu->presents, 1);
    EXPECT_FALSE(renderer->IsClearPending());
    renderer->SetClearPending(true);
    EXPECT_TRUE(renderer->IsClearPending());
}

TEST_F(GpuRendererTest, AttachWindowResizesTheBackBuffer) {
    gpu->clientWidth = 100;
    gpu->clientHeight = 70;
    // AttachWindow returns false on success and resizes the back buffer to the new client area.
    EXPECT_FALSE(renderer->AttachWindow(SomeWindow()));
    EXPECT_EQ(renderer->GetWidth(), 100);
    EXPECT_EQ(renderer->GetHeight(), 70);
    EXPECT_EQ(gpu->backBufferWidth, 100);
    gpu->clientWidth = 0;
    // A zero-wide client area is refused, and the old size stays.
    EXPECT_TRUE(renderer->AttachWindow(SomeWindow()));
    EXPECT_EQ(renderer->GetWidth(), 100);
}

TEST_F(GpuRendererTest, LostDeviceIsResetAtTheNextFrame) {
    auto target = Surface(16, 8, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET);
    auto plain = Surface(4, 4, ISurface::PIXEL_BITS_ARGB);
    target->Fill(0xFF00FF00);
    auto showing = Layer(target);
    auto other = Layer(plain);
    renderer->BeginFrame();
    showing->Draw(kIdentity, 1.0f);
    other->Draw(kIdentity, 1.0f);
    // Drawing clears the layer's DIRTY_APPEARANCE flag, so the flag set after the reset below can
    // only come from the reset.
    EXPECT_EQ(showing->GetDirtyFlags() & IDisplayObject::DIRTY_APPEARANCE, 0u);
    const platform::GpuTexture before = target->GetTexture(), plainTexture = plain->GetTexture();
    renderer->GetDevice()->SimulateLoss();
    // The loss shows up at EndFrame, which then presents nothing.
    renderer->EndFrame();
    EXPECT_TRUE(renderer->IsDeviceLost());
    EXPECT_EQ(gpu->presents, 0);
    // Frames are skipped while lost; draws do nothing.
    const std::size_t draws = gpu->draws.size();
    renderer->EndFrame();
    EXPECT_EQ(gpu->presents, 0);

    // The next BeginFrame resets the device, once.
    renderer->BeginFrame();  // the device can be reset now
    EXPECT_FALSE(renderer->IsDeviceLost());
    EXPECT_EQ(gpu->resets, 1);
    // The render target has a new, empty texture of its size; the layer that
    // shows it redraws; the ordinary surface kept its texture.
    EXPECT_NE(target->GetTexture(), 0u);
    // The target gets a new zeroed texture of its own width, and the old handle is released from
    // the fake.
    EXPECT_NE(target->GetTexture(), before);
    EXPECT_EQ(gpu->textures.count(before), 0u);
    EXPECT_EQ(Texture(target->GetTexture()).width, 16);
    for (std::uint8_t b : Texture(target->GetTexture()).bytes) ASSERT_EQ(b, 0);
    // Only the layer showing the render target is marked to redraw. The ordinary surface keeps its
    // texture.
    EXPECT_NE(showing->GetDirtyFlags() & IDisplayObject::DIRTY_APPEARANCE, 0u);
    EXPECT_EQ(other->GetDirtyFlags() & IDisplayObject::DIRTY_APPEARANCE, 0u);
    EXPECT_EQ(plain->GetTexture(), plainTexture);
    showing->Draw(kIdentity, 1.0f);
    // Drawing works again: exactly one draw is added since the count taken while lost.
    EXPECT_EQ(gpu->draws.size(), draws + 1);
    renderer->EndFrame();
    EXPECT_EQ(gpu->presents, 1);
}

TEST_F(GpuRendererTest, FailedResetKeepsTheDeviceLost) {
    renderer->GetDevice()->SimulateLoss();
    renderer->BeginFrame();
    renderer->EndFrame();
    ASSERT_TRUE(renderer->IsDeviceLost());
    // With no back buffer available, the reset fails and the device stays lost. A later BeginFrame
    // retries the reset.
    gpu->failBackBuffer = true;
    renderer->BeginFrame();
    EXPECT_TRUE(renderer->IsDeviceLost());
    renderer->EndFrame();
    EXPECT_EQ(gpu->presents, 0);
    gpu->failBackBuffer = false;
    renderer->BeginFrame();
    EXPECT_FALSE(renderer->IsDeviceLost());
}

TEST_F(GpuRendererTest, RenderTargetMadeAgainAtAnotherSizeKeepsThatSizeAfterAReset) {
    auto target = Surface(10, 10, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET);
    EXPECT_TRUE(renderer->IsRegistered(target.get()));
    // Created again as a target at 20×30, so the reset must rebuild it at that size and not at
    // 10×10.
    ASSERT_FALSE(target->Create(20, 30, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET));
    ASSERT_FALSE(renderer->Reset());
    EXPECT_EQ(target->GetWidth(), 20);
    EXPECT_EQ(target->GetHeight(), 30);
    EXPECT_EQ(Texture(target->GetTexture()).height, 30);
    // No longer a render target: no longer registered.
    ASSERT_FALSE(target->Create(5, 5, ISurface::PIXEL_BITS_ARGB, 0));
    EXPECT_FALSE(renderer->IsRegistered(target.get()));
    ASSERT_FALSE(target->Create(6, 6, ISurface::PIXEL_BITS_RGB, ISurface::FLAG_RENDER_TARGET));
    const CGpuSurface* address = target.get();
    // Destroying a registered target also removes it from the registry. Only the address is
    // compared afterwards.
    target.reset();
    EXPECT_FALSE(renderer->IsRegistered(address));
}

namespace {

struct PassCase {
    int blend;
    bool argbTarget;
    // The mask kind selects the pass's mask value: vague −1 for kind 1, vague 8 for kind 2.
    int maskKind;  // 0 none, 1 vague -1, 2 vague >= 0
    bool negative, grayscale, multiply;
    int pass;  // -1: nothing drawn
    // The blend factors are checked only for back-buffer cases; in a target the pass computes the
    // blend itself.
    GpuBlend source, destination;
};

}  // namespace

TEST_F(GpuRendererTest, PassesAndBlendFactorsByModeTargetMaskAndFilters) {
    const PassCase cases[] = {
        {0, false, 0, false, false, false, 0, GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha},
        {3, false, 0, false, false, false, 0, GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha},
        {1, false, 0, false, false, false, 0, GpuBlend::SrcAlpha, GpuBlend::One},
        {1, false, 2, true, true, true, 23, GpuBlend::SrcAlpha, GpuBlend::One},
        {4, false, 0, false, false, false, 24, GpuBlend::InvDestColor, GpuBlend::One},
        {2, false, 0, false, false, false, 48, GpuBlend::Zero, GpuBlend::SrcColor},
        {2, false, 1, false, true, false, 58, GpuBlend::Zero, GpuBlend::SrcColor},
        {0, false, 1, false, false, false, 8, GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha},
        {0, false, 0, true, true, true, 7, GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha},
        {0, true, 0, false, false, false, 72, GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha},
        {3, true, 1, false, false, false, 80, GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha},
        {1, true, 0, false, false, false, 96, GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha},
        {1, true, 2, true, true, true, 119, GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha},
        {4, true, 0, false, true, false, 122, GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha},
        {2, true, 2, false, false, true, 161, GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha},
        {5, false, 0, false, false, false, -1, GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha},
        {5, true, 0, false, false, false, -1, GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha},
        {-1, false, 0, false, false, false, -1, GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha},
    };
    auto argb = Surface(32, 16, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET);
    for (const PassCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "blend " << c.blend << (c.argbTarget ? " into ARGB" : " into back buffer")
                                        << " mask " << c.maskKind);
        auto image = Surface(8, 4, ISurface::PIXEL_BITS_ARGB);
        auto layer = Layer(image);
        if (c.maskKind) layer->SetMask(Surface(8, 4, ISurface::PIXEL_BITS_8));
        layer->SetMaskTransition(c.maskKind == 2 ? 8 : -1, 100);
        layer->SetBlendMode(c.blend);
        layer->SetNegative(c.negative);
        layer->SetGrayscale(c.grayscale);
        layer->SetColorMultiply(c.multiply ? 0x00FF8000 : 0);
        // Reset before each case, so the expected factors come from the layer and not from the
        // case before.
        renderer->SetBlendFactors(GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha);
        renderer->SetRenderTarget(c.argbTarget ? argb.get() : nullptr);
        const std::size_t before = gpu->draws.size();
        layer->Draw(kIdentity, 0.5f);
        renderer->SetRenderTarget(nullptr);
        EXPECT_EQ(layer->GetLastPass(), c.pass);
        if (c.pass < 0) {
            EXPECT_EQ(gpu->draws.size(), before);
            continue;
        }
        ASSERT_EQ(gpu->draws.size(), before + 1);
        const platform::FakeGpuDraw& d = gpu->draws.back();
        EXPECT_EQ(d.programName, CGpuEffect::ShaderName(c.pass));
        // Hardware blending is on only for the back buffer.
        EXPECT_EQ(d.quad.blend.enable, !c.argbTarget);
        if (!c.argbTarget) {
            EXPECT_EQ(d.quad.blend.source, c.source);
            EXPECT_EQ(d.quad.blend.destination, c.destination);
        }
        EXPECT_EQ(d.target, c.argbTarget ? argb->GetTexture() : 0u);
        // Parameters by name.
        auto uniform = [&](const std::string& name) -> const platform::GpuUniform* {
            for (const auto& u : d.quad.uniforms)
                if (u.name == name) return &u;
            return nullptr;
        };
        ASSERT_NE(uniform("alpha"), nullptr);
        EXPECT_FLOAT_EQ(uniform("alpha")->values[0], 0.5f);
        if (c.multiply) {
            ASSERT_NE(uniform("colorMultiply"), nullptr);
            EXPECT_FLOAT_EQ(uniform("colorMultiply")->values[0], 1.0f);
            // 0x00FF8000 becomes per-channel factors over 255: 1, 128/255 and 0.
            EXPECT_FLOAT_EQ(uniform("colorMultiply")->values[1], 128 / 255.0f);
            EXPECT_FLOAT_EQ(uniform("colorMultiply")->values[2], 0.0f);
        }
        if (c.maskKind == 2) {
            // Vague 8 and step 100 reach the shader as fractions of 255.
            EXPECT_FLOAT_EQ(uniform("maskTransitionVague")->values[0], 8 / 255.0f);
            EXPECT_FLOAT_EQ(uniform("maskTransitionStep")->values[0], 100 / 255.0f);
        }
        std::vector<std::string> samplers;
        for (const auto& s : d.quad.samplers) samplers.push_back(s.name + (s.linear ? " linear" : " point"));
        std::vector<std::string> wanted;
        // Whole-pixel placement: every pixel samples a texel's centre, where
        // point and linear sampling agree.
        if (c.argbTarget) wanted.push_back("textureBack point");
        wanted.push_back("textureFore point");
        if (c.maskKind) wanted.push_back("textureMask point");
        EXPECT_EQ(samplers, wanted);
        if (c.argbTarget) {
            // The target was copied to its back texture, which the pass reads;
            // afterwards the target itself shows again.
            EXPECT_EQ(d.quad.samplers[0].texture, gpu->copies.back().second);
            EXPECT_FALSE(argb->IsBackCurrent());
        }
    }
}

TEST_F(GpuRendererTest, QuadCornersAndTextureCoordinates) {
    // Set before the surface is made, so 800×600 lives in a 1024×1024 texture.
    renderer->GetDevice()->SetPowerOfTwoOnly(true);
    auto image = Surface(800, 600, ISurface::PIXEL_BITS_RGB);
    auto layer = Layer(image);
    layer->SetLeft(10);
    layer->SetTop(20);
    layer->Draw(kIdentity, 1.0f);
    const platform::GpuVertex* v = layer->GetVertices();
    const float x[4] = {10, 810, 810, 10}, y[4] = {20, 20, 620, 620};
    // 800/1024 = 0.78125 and 600/1024 = 0.5859375, so the quad samples only the picture and not
    // the padding.
    const float u[4] = {0, 0.78125f, 0.78125f, 0}, w[4] = {0, 0, 0.5859375f, 0.5859375f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, x[i]) << i;  // no half-pixel shift
        EXPECT_FLOAT_EQ(v[i].y, y[i]) << i;
        EXPECT_FLOAT_EQ(v[i].u1, u[i]) << i;
        EXPECT_FLOAT_EQ(v[i].v1, w[i]) << i;
        EXPECT_FLOAT_EQ(v[i].z, 1.0f);
        EXPECT_FLOAT_EQ(v[i].rhw, 1.0f);
    }
    // A clip selects the source rectangle; into a target the first texture
    // coordinates are the positions over the target's texture size.
    auto target = Surface(100, 50, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET);
    // The clip is the 16×8 source rectangle at (64, 32). The far corner becomes (10 + 16, 20 + 8)
    // = (26, 28).
    layer->SetClip(TRect<float>(64, 32, 16, 8));
    renderer->SetRenderTarget(target.get());
    layer->Draw(kIdentity, 1.0f);
    renderer->SetRenderTarget(nullptr);
    EXPECT_FLOAT_EQ(v[2].x, 26);
    EXPECT_FLOAT_EQ(v[2].y, 28);
    EXPECT_FLOAT_EQ(v[0].u1, 64 / 1024.0f);
    // u1 runs from 64/1024 to 80/1024 and v1 ends at 40/1024 in the padded texture.
    EXPECT_FLOAT_EQ(v[2].u1, 80 / 1024.0f);
    EXPECT_FLOAT_EQ(v[2].v1, 40 / 1024.0f);
    // The 100×50 target has a 128×64 texture, so u0 and v0 are the corner over that size.
    EXPECT_FLOAT_EQ(v[2].u0, 26 / 128.0f);
    EXPECT_FLOAT_EQ(v[2].v0, 28 / 64.0f);
}

TEST_F(GpuRendererTest, SamplingAndBlendingAreSparedWhereTheResultIsTheSame) {
    auto rgb = Layer(Surface(8, 8, ISurface::PIXEL_BITS_RGB));
    auto argb = Layer(Surface(8, 8, ISurface::PIXEL_BITS_ARGB));
    struct {
        std::shared_ptr<CGpuLayer> layer;
        float left, alpha;
        int blend;
        bool linear, blends;
    } cases[] = {
        {rgb, 4, 1.0f, 0, false, false},      // an opaque copy
        {rgb, 4, 0.5f, 0, false, true},       // partly transparent
        {rgb, 4.5f, 1.0f, 0, true, false},    // between texels
        {rgb, 4, 1.0f, 1, false, true},       // adds
        {argb, 4, 1.0f, 0, false, true},      // alpha of its own
    };
    for (auto& c : cases) {
        c.layer->SetLeft(c.left);
        c.layer->SetBlendMode(c.blend);
        c.layer->Draw(kIdentity, c.alpha);
        const platform::FakeGpuDraw& d = gpu->draws.back();
        EXPECT_EQ(d.quad.samplers[0].linear, c.linear) << c.left;
        EXPECT_EQ(d.quad.blend.enable, c.blends) << c.left << " " << c.alpha << " " << c.blend;
    }
    rgb->SetLeft(4);
    rgb->SetScaleX(2);
    rgb->Draw(kIdentity, 1.0f);
    // A scale of 2 puts pixel centres between texels, so linear sampling is needed again.
    EXPECT_TRUE(gpu->draws.back().quad.samplers[0].linear);
}

TEST_F(GpuRendererTest, FailedBackCopySkipsTheDrawAndLogsOnce) {
    auto target = Surface(8, 8, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET);
    auto layer = Layer(Surface(4, 4, ISurface::PIXEL_BITS_ARGB));
    gpu->failCopy = true;
    test::LogCapture log;
    renderer->SetRenderTarget(target.get());
    layer->Draw(kIdentity, 1.0f);
    // Forces a second draw attempt, which must fail without logging again.
    layer->AddDirtyFlags(IDisplayObject::DIRTY_APPEARANCE);
    layer->Draw(kIdentity, 1.0f);
    EXPECT_TRUE(gpu->draws.empty());
    EXPECT_EQ(log.errors.size(), 1u);
    // The failed copy leaves the last pass at −1, and a draw after failCopy is cleared succeeds.
    EXPECT_EQ(layer->GetLastPass(), -1);
    gpu->failCopy = false;
    layer->Draw(kIdentity, 1.0f);
    EXPECT_EQ(gpu->draws.size(), 1u);
    renderer->SetRenderTarget(nullptr);
}

TEST_F(GpuRendererTest, ClearPendingClearsTheTargetBeforeTheFirstLayer) {
    auto target = Surface(8, 8, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET);
    auto layer = Layer(Surface(4, 4, ISurface::PIXEL_BITS_ARGB));
    renderer->SetRenderTarget(target.get());
    // The pending clear is spent on the target's first draw: one clear with 0, and the flag drops.
    renderer->SetClearPending(true);
    const std::size_t clears = gpu->clears.size();
    layer->Draw(kIdentity, 1.0f);
    EXPECT_FALSE(renderer->IsClearPending());
    ASSERT_EQ(gpu->clears.size(), clears + 1);
    EXPECT_EQ(gpu->clears.back(), std::make_pair(target->GetTexture(), 0u));
    renderer->SetRenderTarget(nullptr);
    // The back buffer is not cleared by a pending clear.
    renderer->SetClearPending(true);
    layer->Draw(kIdentity, 1.0f);
    // Pending on the back buffer, the clear count does not change.
    EXPECT_EQ(gpu->clears.size(), clears + 1);
}

TEST_F(GpuRendererTest, ColourKeyUsesAPrivateTextureAndKeysAgainFromTheOriginal) {
    auto image = Surface(2, 1, ISurface::PIXEL_BITS_ARGB);
    image->Lock();
    const std::uint32_t pixels[2] = {0x80112233, 0x40445566};
    std::memcpy(image->GetRow(0), pixels, 8);
    image->Unlock();
    auto layer = Layer(image);
    auto sharer = Layer(image);  // another user of the same surface
    // The colour key applies with blend mode 3.
    layer->SetBlendMode(3);
    layer->SetColorKey(0x112233);
    layer->Draw(kIdentity, 1.0f);
    // The keyed pixels live in a private texture, not in the surface's own texture.
    const platform::GpuTexture keyed = gpu->draws.back().quad.samplers[0].texture;
    EXPECT_NE(keyed, image->GetTexture());
    auto keyedPixel = [&](int x) {
        std::uint32_t v;
        std::memcpy(&v, &Texture(gpu->draws.back().quad.samplers[0].texture).bytes[x * 4], 4);
        return v;
    };
    EXPECT_EQ(keyedPixel(0), 0x00112233u);
    // The key pixel gets alpha 0. The other pixel becomes alpha 0xFF even though its source alpha
    // was 0x40.
    EXPECT_EQ(keyedPixel(1), 0xFF445566u);  // not the key: opaque, as the software key draws it
    EXPECT_EQ(layer->GetDirtyFlags() & IDisplayObject::DIRTY_COLOR_KEY, 0u);
    // The shared surface is untouched, for every other user.
    image->Lock();
    EXPECT_EQ(image->GetPixel({0, 0}), 0x80112233u);
    image->Unlock();
    sharer->Draw(kIdentity, 1.0f);
    // The sharing layer still draws from the surface's own, unkeyed texture.
    EXPECT_EQ(gpu->draws.back().quad.samplers[0].texture, image->GetTexture());
    // A new key: the pixels of the old key show again.
    layer->SetColorKey(0x445566);
    layer->Draw(kIdentity, 1.0f);
    // Keyed again from the original, so the old key's pixel comes back, now opaque as 0xFF112233.
    EXPECT_EQ(keyedPixel(0), 0xFF112233u);
    EXPECT_EQ(keyedPixel(1), 0x00445566u);
    // Without a key change the copy is not made again.
    const int uploads = Texture(gpu->draws.back().quad.samplers[0].texture).uploads;
    layer->AddDirtyFlags(IDisplayObject::DIRTY_APPEARANCE);
    layer->Draw(kIdentity, 1.0f);
    // A redraw without a new key uploads nothing further to the keyed copy.
    EXPECT_EQ(Texture(gpu->draws.back().quad.samplers[0].texture).uploads, uploads);
}

TEST_F(GpuRendererTest, EightBitSurfacesAndRenderTargetsAreNotKeyed) {
    for (auto [bits, flags] : {std::pair{ISurface::PIXEL_BITS_8, 0u},
                               std::pair{ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET}}) {
        auto image = Surface(4, 4, bits, flags);
        auto layer = Layer(image);
        layer->SetBlendMode(3);
        layer->SetColorKey(0);
        // No keyed copy is made for an 8-bit surface or a render target. The colour-key dirty flag
        // is still cleared by the draw.
        const int made = gpu->texturesCreated;
        layer->Draw(kIdentity, 1.0f);
        EXPECT_EQ(gpu->texturesCreated, made);  // no keyed copy
        EXPECT_EQ(gpu->draws.back().quad.samplers[0].texture, image->GetTexture());
        EXPECT_EQ(layer->GetDirtyFlags() & IDisplayObject::DIRTY_COLOR_KEY, 0u);
    }
}

TEST_F(GpuRendererTest, MasksOfEightOrThirtyTwoBitsAndOfTheSurfaceSize) {
    auto layer = Layer(Surface(8, 4, ISurface::PIXEL_BITS_RGB));
    auto eight = Surface(8, 4, ISurface::PIXEL_BITS_8);
    auto argb = Surface(8, 4, ISurface::PIXEL_BITS_ARGB);
    layer->SetMask(eight);
    EXPECT_EQ(layer->GetMask(), eight);
    layer->SetMask(argb);
    EXPECT_EQ(layer->GetMask(), argb);
    // An RGB mask is ignored, as is an 8-bit mask of another size; the previous ARGB mask stays.
    // Null removes the mask.
    layer->SetMask(Surface(8, 4, ISurface::PIXEL_BITS_RGB));
    EXPECT_EQ(layer->GetMask(), argb);
    layer->SetMask(Surface(8, 5, ISurface::PIXEL_BITS_8));
    EXPECT_EQ(layer->GetMask(), argb);
    layer->SetMask(nullptr);
    EXPECT_EQ(layer->GetMask(), nullptr);
    // An 8-bit surface takes no mask.
    auto grey = Layer(Surface(8, 4, ISurface::PIXEL_BITS_8));
    grey->SetMask(eight);
    // An 8-bit layer surface refuses any mask.
    EXPECT_EQ(grey->GetMask(), nullptr);
}

TEST_F(GpuRendererTest, MemorySurfacesAreDrawnThroughACopy) {
    auto memory = std::make_shared<CSurface>();
    memory->Create(2, 2, ISurface::PIXEL_BITS_ARGB, 0);
    memory->Fill(0xFF010203);
    auto layer = Layer(memory);
    layer->Draw(kIdentity, 1.0f);
    ASSERT_EQ(gpu->draws.size(), 1u);
    std::uint32_t v;
    // A memory surface is drawn from a device texture holding its pixels.
    std::memcpy(&v, &Texture(gpu->draws.back().quad.samplers[0].texture).bytes[0], 4);
    EXPECT_EQ(v, 0xFF010203u);
}

TEST_F(GpuRendererTest, LayersShowingRenderTargetsRegisterAndClonesToo) {
    auto target = Surface(8, 8, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET);
    auto layer = Layer(target);
    // A layer showing a render target is registered, and Clone(true) registers its clone with the
    // same surface.
    EXPECT_TRUE(renderer->IsRegistered(layer.get()));
    auto clone = std::dynamic_pointer_cast<CGpuLayer>(layer->Clone(true));
    EXPECT_TRUE(renderer->IsRegistered(clone.get()));
    EXPECT_EQ(clone->GetSurface(), target);
    layer->SetSurface(Surface(8, 8, ISurface::PIXEL_BITS_ARGB));
    // Switching to an ordinary surface unregisters the layer, and destroying the clone unregisters
    // it too.
    EXPECT_FALSE(renderer->IsRegistered(layer.get()));
    const void* address = clone.get();
    clone.reset();
    EXPECT_FALSE(renderer->IsRegistered(address));
    auto fresh = std::dynamic_pointer_cast<CGpuLayer>(layer->Clone(false));
    // Clone(false) gives a layer with no surface.
    EXPECT_EQ(fresh->GetSurface(), nullptr);
}

TEST_F(GpuRendererTest, IntermediateRenderingDrawsIntoATarget) {
    auto root = std::make_shared<CLayerSet>(renderer);
    auto group = std::make_shared<CLayerSet>(renderer);
    group->SetIntermediateRender(true);
    auto child = std::make_shared<CLayerSet>(renderer, std::static_pointer_cast<ILayer>(Layer(Surface(
                                                           10, 6, ISurface::PIXEL_BITS_ARGB))));
    child->SetLeft(3);
    group->AddChild("a", child);
    root->AddChild("g", group);
    root->Flip();
    renderer->BeginFrame();
    root->Update(kIdentity, 1.0f);
    root->Draw(kIdentity, 1.0f);
    renderer->EndFrame();
    // Two draws: the child into the group's target, then the group into the back buffer.
    ASSERT_EQ(gpu->draws.size(), 2u);
    EXPECT_NE(gpu->draws[0].target, 0u);  // the child into the group's target
    // Pass 72 is mode 0 into an ARGB target, with no mask or filters.
    EXPECT_EQ(gpu->draws[0].programName, CGpuEffect::ShaderName(72));
    EXPECT_EQ(gpu->draws[1].target, 0u);  // the group's picture into the back buffer
    // The group's draw samples the texture its child was drawn into, and the renderer ends with no
    // target current.
    EXPECT_EQ(gpu->draws[1].quad.samplers[0].texture, gpu->draws[0].target);
    EXPECT_EQ(renderer->GetRenderTarget(), nullptr);
}
