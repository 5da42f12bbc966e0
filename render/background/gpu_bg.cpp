/*
 * Draws solid and gradient backgrounds with a Vulkan compute shader that writes into a buffer the
 * CPU can read. Creation opens the instance, picks a device, checks its limits, opens it and
 * builds the pipeline, in that order because each step uses what the earlier ones stored. A draw
 * turns the configuration into a parameter block and a stop table, uploads them, submits commands
 * recorded in advance, waits on a fence and copies the pixels to the canvas. One set of buffers,
 * commands and one fence serves all draws, so a draw must finish before the next begins. A failure
 * while the device is working marks it lost, and later draws answer not_supported so that the
 * caller uses the CPU.
 */
#include "render/background/gpu_bg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "core/numeric.hpp"
#include "render/background/background.hpp"
#include "render/background/gpu_bg_vulkan.hpp"

namespace tapeloom {

// The compiled render/assets/gpu_bg.comp, built into the binary.
std::span<const std::uint8_t> gpu_bg_shader_spirv();

namespace {

constexpr std::string_view kDisabledText = "TAPELOOM_DISABLE_GPU_BG=1 — GPU bg renderer disabled by env";
constexpr std::string_view kNoAdapterText =
    "no compatible GPU adapter for background rendering (tried high-perf and software fallback)";

// The shader's blocks (std140): 48 bytes of parameters, then 8 stops of 32
// bytes at kStopsOffset, both in one host-visible uniform buffer.
struct GpuUniforms {
  // The block is copied to the device byte for byte, so order and size of these fields must agree
  // with the shader's block.
  float out_size[2];
  float dir[2];
  // A linear gradient uses only the first element, the lowest projection of the canvas corners
  // onto `dir`. A radial one stores the centre in pixels in both.
  float proj_origin[2];
  // The projected span of the canvas for a linear gradient, the half diagonal for a radial one.
  // Gradients get at least 1e-6; a solid leaves it at zero.
  float proj_range;
  std::uint32_t kind;  // 0 solid, 1 linear, 2 radial
  std::uint32_t stop_count;
  // The fields above take 36 bytes; these 12 bring the block to 48, a multiple of 16 as std140
  // wants.
  std::uint32_t pad0;
  float pad1[2];
};
static_assert(sizeof(GpuUniforms) == 48);

// The colour fills the first 16 bytes; the position at byte 16 and the linear colour at bytes 20
// to 31 share the next 16. The 32-byte size is also the array stride, since stops are copied as
// one contiguous run.
struct GpuStop {
  float color[4];  // sRGB-encoded bytes / 255
  float position;
  float linear_rgb[3];  // color's red, green and blue in linear light
};
static_assert(sizeof(GpuStop) == 32);

// Uniform buffer offsets need an alignment of at most 256 bytes on any device.
constexpr VkDeviceSize kStopsOffset = 256;
// With 8 stops this is 256 + 8 × 32 = 512 bytes. The gap between the 48 bytes of parameters and
// the stops only serves the alignment.
constexpr VkDeviceSize kParamsBytes = kStopsOffset + kGpuBackgroundMaxStops * sizeof(GpuStop);
// The shader's workgroup is 8 x 8 pixels.
constexpr std::uint32_t kGroupSide = 8;

// Only the exact text "1" switches the renderer off; an unset variable, an empty one or "true"
// leaves it on.
bool disabled_by_env() {
  const char* value = std::getenv("TAPELOOM_DISABLE_GPU_BG");
  return value && std::string_view(value) == "1";
}

// 5s, 250ms, 0ns.
std::string duration_text(std::chrono::nanoseconds d) {
  // Uses the largest unit that divides the value evenly, so nothing is rounded: 1500 ms stays
  // "1500ms" and 1.5 ms becomes "1500000ns". Zero divides by everything and is kept out of the
  // first two cases to print as "0ns".
  const std::int64_t ns = d.count();
  if (ns != 0 && ns % 1'000'000'000 == 0) return fmt::format("{}s", ns / 1'000'000'000);
  if (ns != 0 && ns % 1'000'000 == 0) return fmt::format("{}ms", ns / 1'000'000);
  return fmt::format("{}ns", ns);
}

Error vk_error(std::string_view what, VkResult r) { return Error::msg(fmt::format("{}: {}", what, vk::result_name(r))); }

// Hardware first (the high-performance choice), a software device last.
int device_rank(VkPhysicalDeviceType type) {
  // Lower is better. A type not listed here ranks 3, still ahead of a software device at 4.
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 4;
    default: return 3;
  }
}

// Carries the colour in both encodings, so each stop is converted to linear light once per draw on
// the CPU. Alpha is only scaled to 0..1.
GpuStop gpu_stop(std::uint32_t colour, float position) {
  return {.color = {red_of(colour) / 255.0f, green_of(colour) / 255.0f, blue_of(colour) / 255.0f,
                    alpha_of(colour) / 255.0f},
          .position = position,
          .linear_rgb = {srgb_to_linear(red_of(colour)), srgb_to_linear(green_of(colour)),
                         srgb_to_linear(blue_of(colour))}};
}

}  // namespace

// Owns every Vulkan object of the renderer. Handles start as null and are filled in step by step,
// so the destructor can run after a creation that stopped at any stage: Vulkan ignores null
// handles in its destroy and free calls.
struct GpuBackground::Device {
  vk::InstanceFns ifn;
  vk::DeviceFns dfn;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  // Copied when the device is picked; the limit checks read it, and device_name returns a pointer
  // into it.
  VkPhysicalDeviceProperties properties{};
  std::uint32_t queue_family = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkBuffer params_buffer = VK_NULL_HANDLE;
  VkDeviceMemory params_memory = VK_NULL_HANDLE;
  // Both buffers stay mapped from creation until their memory is freed, which also ends the
  // mapping, so no draw maps or unmaps.
  std::uint8_t* params_map = nullptr;
  VkBuffer pixel_buffer = VK_NULL_HANDLE;
  VkDeviceMemory pixel_memory = VK_NULL_HANDLE;
  const std::uint8_t* pixel_map = nullptr;
  // When false, each draw must invalidate the mapped range before the CPU reads it.
  bool pixels_coherent = false;
  VkShaderModule shader = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  VkDescriptorSet descriptor_set = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;

  std::uint32_t width = 0, height = 0;
  std::chrono::nanoseconds timeout{};
  // Submitted work whose end has not been seen (after a time-out).
  bool in_flight = false;
  // Set by a device failure or a time-out; the renderer is then never used again.
  bool lost = false;

  ~Device();
  Status open_instance();
  Status pick_physical_device();
  Status check_limits() const;
  Status open_device();
  Status build_pipeline();
  Result<std::uint32_t> memory_type(std::uint32_t allowed, VkMemoryPropertyFlags want) const;
  Status make_buffer(VkDeviceSize size, VkBufferUsageFlags usage, std::span<const VkMemoryPropertyFlags> preferences,
                     VkBuffer& buffer, VkDeviceMemory& memory, void*& mapped, VkMemoryPropertyFlags& got);
  Status record_commands();
  Status run(const GpuUniforms& uniforms, std::span<const GpuStop> stops, Canvas& out);
};

GpuBackground::Device::~Device() {
  if (device) {
    // Destroying what the device may still be using is undefined: after a
    // time-out, give the work a moment more and otherwise leave the device
    // and its objects alone (a hung device keeps them; the process goes on).
    if (in_flight && dfn.wait_for_fences(device, 1, &fence, VK_TRUE, 1'000'000'000) != VK_SUCCESS) return;
    // Reached only when no submitted work is outstanding. Children go before what they depend on:
    // pools take their command buffer and descriptor set with them, buffers go before their
    // memory, the device after all its objects and the instance last.
    dfn.device_wait_idle(device);
    dfn.destroy_fence(device, fence, nullptr);
    dfn.destroy_command_pool(device, command_pool, nullptr);
    dfn.destroy_descriptor_pool(device, descriptor_pool, nullptr);
    dfn.destroy_pipeline(device, pipeline, nullptr);
    dfn.destroy_pipeline_layout(device, pipeline_layout, nullptr);
    dfn.destroy_descriptor_set_layout(device, set_layout, nullptr);
    dfn.destroy_shader_module(device, shader, nullptr);
    dfn.destroy_buffer(device, pixel_buffer, nullptr);
    dfn.free_memory(device, pixel_memory, nullptr);
    dfn.destroy_buffer(device, params_buffer, nullptr);
    dfn.free_memory(device, params_memory, nullptr);
    dfn.destroy_device(device, nullptr);
  }
  if (instance) ifn.destroy_instance(instance, nullptr);
}

Status GpuBackground::Device::open_instance() {
  auto loader = vk::load_loader();
  if (!loader) return fail(std::move(loader.error()));
  ifn = *loader;
  // No layers or extensions are requested: the result is read back through memory, so no window
  // surface is involved.
  const VkApplicationInfo app{.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
                              .pApplicationName = "tapeloom",
                              .pEngineName = "tapeloom background",
                              .apiVersion = VK_API_VERSION_1_0};
  const VkInstanceCreateInfo info{.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, .pApplicationInfo = &app};
  if (VkResult r = ifn.create_instance(&info, nullptr, &instance); r != VK_SUCCESS) {
    // The handle is not meaningful after a failed call; null keeps the destructor from destroying
    // it. The device, buffer and memory handles get the same treatment.
    instance = VK_NULL_HANDLE;
    return fail(vk_error("vkCreateInstance", r));
  }
  return vk::load_instance_fns(instance, ifn);
}

Status GpuBackground::Device::pick_physical_device() {
  std::uint32_t count = 0;
  if (VkResult r = ifn.enumerate_physical_devices(instance, &count, nullptr); r != VK_SUCCESS)
    return fail(vk_error("vkEnumeratePhysicalDevices", r));
  std::vector<VkPhysicalDevice> devices(count);
  // Only negative results are errors. VK_INCOMPLETE is positive and means that more devices
  // appeared between the two calls; the ones already written are still usable.
  if (VkResult r = ifn.enumerate_physical_devices(instance, &count, devices.data()); r < 0)
    return fail(vk_error("vkEnumeratePhysicalDevices", r));
  // The second call may report fewer devices than the first, so the unfilled tail is cut off.
  devices.resize(count);
  int best_rank = 1 << 30;
  for (VkPhysicalDevice candidate : devices) {
    VkPhysicalDeviceProperties props;
    ifn.get_physical_device_properties(candidate, &props);
    std::uint32_t families = 0;
    ifn.get_physical_device_queue_family_properties(candidate, &families, nullptr);
    std::vector<VkQueueFamilyProperties> family_props(families);
    ifn.get_physical_device_queue_family_properties(candidate, &families, family_props.data());
    // The first family with compute support stands for its device; the break below ends the search
    // whether or not the device beats the best so far.
    for (std::uint32_t i = 0; i < families; ++i) {
      if (!(family_props[i].queueFlags & VK_QUEUE_COMPUTE_BIT) || family_props[i].queueCount == 0) continue;
      const int rank = device_rank(props.deviceType);
      // Strictly less, so of two devices with equal rank the one listed first stays. An integrated
      // GPU listed before a discrete one is still replaced, as 0 < 1.
      if (rank < best_rank) {
        best_rank = rank;
        physical = candidate;
        properties = props;
        queue_family = i;
      }
      break;
    }
  }
  if (!physical) return fail(count == 0 ? "no Vulkan device" : "no Vulkan device with a compute queue");
  return {};
}

// Needs only the physical device, so a canvas that cannot fit is refused with a precise reason
// before a logical device is created or memory is allocated.
Status GpuBackground::Device::check_limits() const {
  // Four bytes per pixel, computed in 64 bits because the product can exceed 32: 1920 × 1080 needs
  // 8,294,400 bytes.
  const std::uint64_t bytes = std::uint64_t{width} * height * 4;
  const VkPhysicalDeviceLimits& limits = properties.limits;
  if (width == 0 || height == 0) return fail(fmt::format("an empty canvas ({}x{})", width, height));
  if (bytes > limits.maxStorageBufferRange)
    return fail(fmt::format("the canvas needs a storage buffer of {} bytes; the device allows {}", bytes,
                            limits.maxStorageBufferRange));
  // Rounded up so that a partial group at the edge counts: 1920 columns need 240 groups, 1921 need
  // 241.
  const std::uint64_t groups_x = (std::uint64_t{width} + kGroupSide - 1) / kGroupSide;
  const std::uint64_t groups_y = (std::uint64_t{height} + kGroupSide - 1) / kGroupSide;
  if (groups_x > limits.maxComputeWorkGroupCount[0] || groups_y > limits.maxComputeWorkGroupCount[1])
    return fail(fmt::format("the canvas needs {}x{} workgroups; the device allows {}x{}", groups_x, groups_y,
                            limits.maxComputeWorkGroupCount[0], limits.maxComputeWorkGroupCount[1]));
  VkPhysicalDeviceMemoryProperties memory;
  ifn.get_physical_device_memory_properties(physical, &memory);
  // Looks at heaps reached through a host-visible memory type, because the pixel buffer must be
  // mappable. This compares with the heap's total size, not with what is free, so the allocation
  // can still fail later.
  VkDeviceSize largest_heap = 0;
  for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i)
    if (memory.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
      largest_heap = std::max(largest_heap, memory.memoryHeaps[memory.memoryTypes[i].heapIndex].size);
  if (bytes > largest_heap)
    return fail(fmt::format("the canvas needs {} bytes of host-visible memory; the largest heap holds {}", bytes,
                            largest_heap));
  return {};
}

Status GpuBackground::Device::open_device() {
  // Vulkan requires a priority for each queue; with a single queue there is nothing to weigh it
  // against.
  const float priority = 1.0f;
  const VkDeviceQueueCreateInfo queue_info{.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
                                           .queueFamilyIndex = queue_family,
                                           .queueCount = 1,
                                           .pQueuePriorities = &priority};
  const VkDeviceCreateInfo info{.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
                                .queueCreateInfoCount = 1,
                                .pQueueCreateInfos = &queue_info};
  if (VkResult r = ifn.create_device(physical, &info, nullptr, &device); r != VK_SUCCESS) {
    device = VK_NULL_HANDLE;
    return fail(vk_error("vkCreateDevice", r));
  }
  auto fns = vk::load_device_fns(ifn, device);
  if (!fns) {
    // Nothing to destroy it with but the instance's lookup.
    auto destroy = reinterpret_cast<PFN_vkDestroyDevice>(ifn.get_device_proc_addr(device, "vkDestroyDevice"));
    if (destroy) destroy(device, nullptr);
    // Null makes the destructor skip its device branch, which would call through `dfn`, a table
    // that was not filled.
    device = VK_NULL_HANDLE;
    return fail(std::move(fns.error()));
  }
  dfn = *fns;
  dfn.get_device_queue(device, queue_family, 0, &queue);
  return {};
}

Result<std::uint32_t> GpuBackground::Device::memory_type(std::uint32_t allowed, VkMemoryPropertyFlags want) const {
  VkPhysicalDeviceMemoryProperties memory;
  ifn.get_physical_device_memory_properties(physical, &memory);
  // Bit i of `allowed` stands for memory type i, as vkGetBufferMemoryRequirements reports it. A
  // type may have more properties than `want`; the lowest matching index is returned.
  for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i)
    if ((allowed & (1u << i)) && (memory.memoryTypes[i].propertyFlags & want) == want) return i;
  return fail("no memory type");
}

// Creates a buffer with memory of its own and leaves it mapped. The handles are written straight
// into the caller's references, here members of Device, so when a later step fails the destructor
// releases what already exists.
Status GpuBackground::Device::make_buffer(VkDeviceSize size, VkBufferUsageFlags usage,
                                          std::span<const VkMemoryPropertyFlags> preferences, VkBuffer& buffer,
                                          VkDeviceMemory& memory, void*& mapped, VkMemoryPropertyFlags& got) {
  const VkBufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                .size = size,
                                .usage = usage,
                                .sharingMode = VK_SHARING_MODE_EXCLUSIVE};
  if (VkResult r = dfn.create_buffer(device, &info, nullptr, &buffer); r != VK_SUCCESS) {
    buffer = VK_NULL_HANDLE;
    return fail(vk_error("vkCreateBuffer", r));
  }
  VkMemoryRequirements needs;
  dfn.get_buffer_memory_requirements(device, buffer, &needs);
  Result<std::uint32_t> type = fail("no host-visible memory type for the buffer");
  // The first preference that a permitted type satisfies wins. `got` holds the flags asked for,
  // not all the flags of the chosen type, so a caller learns about a property only if it listed
  // it.
  for (VkMemoryPropertyFlags want : preferences) {
    type = memory_type(needs.memoryTypeBits, want);
    if (type) {
      got = want;
      break;
    }
  }
  if (!type) return fail("no host-visible memory type for the buffer");
  // The required size can be larger than the requested one, so `needs.size` is what must be
  // allocated. The memory serves this buffer alone, which is why binding at offset 0 meets any
  // alignment.
  const VkMemoryAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                   .allocationSize = needs.size,
                                   .memoryTypeIndex = *type};
  if (VkResult r = dfn.allocate_memory(device, &alloc, nullptr, &memory); r != VK_SUCCESS) {
    memory = VK_NULL_HANDLE;
    return fail(vk_error(fmt::format("vkAllocateMemory of {} bytes", needs.size), r));
  }
  if (VkResult r = dfn.bind_buffer_memory(device, buffer, memory, 0); r != VK_SUCCESS)
    return fail(vk_error("vkBindBufferMemory", r));
  if (VkResult r = dfn.map_memory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS)
    return fail(vk_error("vkMapMemory", r));
  return {};
}

Status GpuBackground::Device::build_pipeline() {
  constexpr VkMemoryPropertyFlags kVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  constexpr VkMemoryPropertyFlags kCoherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  constexpr VkMemoryPropertyFlags kCached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  VkMemoryPropertyFlags got = 0;
  void* mapped = nullptr;
  // Coherence is mandatory here, with no second choice, because `run` writes the parameters
  // without flushing them.
  const VkMemoryPropertyFlags params_prefs[] = {kVisible | kCoherent};
  if (auto s = make_buffer(kParamsBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, params_prefs, params_buffer,
                           params_memory, mapped, got);
      !s)
    return fail(std::move(s.error()).context("parameter buffer"));
  params_map = static_cast<std::uint8_t*>(mapped);
  std::memset(params_map, 0, kParamsBytes);
  // The CPU reads every pixel back: cached memory reads far faster than
  // write-combined memory.
  const VkMemoryPropertyFlags pixel_prefs[] = {kVisible | kCached | kCoherent, kVisible | kCached, kVisible | kCoherent};
  const VkDeviceSize pixel_bytes = VkDeviceSize{width} * height * 4;
  if (auto s = make_buffer(pixel_bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, pixel_prefs, pixel_buffer, pixel_memory,
                           mapped, got);
      !s)
    return fail(std::move(s.error()).context("pixel buffer"));
  pixel_map = static_cast<const std::uint8_t*>(mapped);
  // The coherent choices come with the flag in `got`. The cached choice without it is reached only
  // after no permitted type offered all three properties, so reading the flag from `got` gives the
  // right answer.
  pixels_coherent = got & kCoherent;

  const std::span<const std::uint8_t> spirv_bytes = gpu_bg_shader_spirv();
  // Copied into 32-bit words because pCode must be aligned to 4 bytes, which a span of bytes does
  // not promise.
  std::vector<std::uint32_t> spirv(spirv_bytes.size() / 4);
  std::memcpy(spirv.data(), spirv_bytes.data(), spirv.size() * 4);
  const VkShaderModuleCreateInfo shader_info{.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
                                             .codeSize = spirv.size() * 4,
                                             .pCode = spirv.data()};
  if (VkResult r = dfn.create_shader_module(device, &shader_info, nullptr, &shader); r != VK_SUCCESS)
    return fail(vk_error("vkCreateShaderModule", r));

  // Binding 0 is the parameter block, 1 the stops and 2 the pixels. These numbers and types have
  // to match the shader's declarations, and the array index doubles as the binding number when the
  // set is written below.
  const VkDescriptorSetLayoutBinding bindings[] = {
      {.binding = 0, .descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, .descriptorCount = 1,
       .stageFlags = VK_SHADER_STAGE_COMPUTE_BIT},
      {.binding = 1, .descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, .descriptorCount = 1,
       .stageFlags = VK_SHADER_STAGE_COMPUTE_BIT},
      {.binding = 2, .descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, .descriptorCount = 1,
       .stageFlags = VK_SHADER_STAGE_COMPUTE_BIT},
  };
  const VkDescriptorSetLayoutCreateInfo layout_info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
                                                    .bindingCount = 3,
                                                    .pBindings = bindings};
  if (VkResult r = dfn.create_descriptor_set_layout(device, &layout_info, nullptr, &set_layout); r != VK_SUCCESS)
    return fail(vk_error("vkCreateDescriptorSetLayout", r));
  const VkPipelineLayoutCreateInfo pipeline_layout_info{.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
                                                        .setLayoutCount = 1,
                                                        .pSetLayouts = &set_layout};
  if (VkResult r = dfn.create_pipeline_layout(device, &pipeline_layout_info, nullptr, &pipeline_layout);
      r != VK_SUCCESS)
    return fail(vk_error("vkCreatePipelineLayout", r));
  const VkComputePipelineCreateInfo pipeline_info{
      .sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
      .stage = {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                .stage = VK_SHADER_STAGE_COMPUTE_BIT,
                .module = shader,
                .pName = "main"},
      .layout = pipeline_layout};
  if (VkResult r = dfn.create_compute_pipelines(device, VK_NULL_HANDLE, 1, &pipeline_info, nullptr, &pipeline);
      r != VK_SUCCESS)
    return fail(vk_error("vkCreateComputePipelines", r));

  // Exactly enough for the one set: two uniform buffers and one storage buffer. Another binding or
  // a second set needs larger counts here.
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
  const VkDescriptorPoolCreateInfo pool_info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                             .maxSets = 1,
                                             .poolSizeCount = 2,
                                             .pPoolSizes = sizes};
  if (VkResult r = dfn.create_descriptor_pool(device, &pool_info, nullptr, &descriptor_pool); r != VK_SUCCESS)
    return fail(vk_error("vkCreateDescriptorPool", r));
  const VkDescriptorSetAllocateInfo set_info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
                                             .descriptorPool = descriptor_pool,
                                             .descriptorSetCount = 1,
                                             .pSetLayouts = &set_layout};
  if (VkResult r = dfn.allocate_descriptor_sets(device, &set_info, &descriptor_set); r != VK_SUCCESS)
    return fail(vk_error("vkAllocateDescriptorSets", r));
  // The first two entries are windows into the same buffer, at 0 and at kStopsOffset. The order
  // must follow `bindings`, since entry i is written to binding i.
  const VkDescriptorBufferInfo buffers[] = {
      {params_buffer, 0, sizeof(GpuUniforms)},
      {params_buffer, kStopsOffset, kGpuBackgroundMaxStops * sizeof(GpuStop)},
      {pixel_buffer, 0, pixel_bytes},
  };
  VkWriteDescriptorSet writes[3];
  for (std::uint32_t i = 0; i < 3; ++i)
    writes[i] = {.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                 .dstSet = descriptor_set,
                 .dstBinding = i,
                 .descriptorCount = 1,
                 .descriptorType = bindings[i].descriptorType,
                 .pBufferInfo = &buffers[i]};
  // The set must be written before the commands that bind it are recorded; updating it afterwards
  // would invalidate the command buffer.
  dfn.update_descriptor_sets(device, 3, writes, 0, nullptr);

  // Created unsignalled. It is signalled by each finished submission and reset before the next.
  const VkFenceCreateInfo fence_info{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (VkResult r = dfn.create_fence(device, &fence_info, nullptr, &fence); r != VK_SUCCESS)
    return fail(vk_error("vkCreateFence", r));
  // Recording comes last because the commands capture the pipeline, its layout and the descriptor
  // set.
  return record_commands();
}

// The same commands serve every draw (only the parameter buffer changes), so
// they are recorded once and submitted again for each frame.
Status GpuBackground::Device::record_commands() {
  const VkCommandPoolCreateInfo pool_info{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                          .queueFamilyIndex = queue_family};
  if (VkResult r = dfn.create_command_pool(device, &pool_info, nullptr, &command_pool); r != VK_SUCCESS)
    return fail(vk_error("vkCreateCommandPool", r));
  const VkCommandBufferAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                          .commandPool = command_pool,
                                          .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                          .commandBufferCount = 1};
  if (VkResult r = dfn.allocate_command_buffers(device, &alloc, &commands); r != VK_SUCCESS)
    return fail(vk_error("vkAllocateCommandBuffers", r));
  // No one-time flag, as the buffer is submitted repeatedly. Simultaneous use is not requested
  // either, so a submission must have completed before the next one; `run` ensures this by
  // waiting, and by marking the device lost when the wait fails.
  const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  if (VkResult r = dfn.begin_command_buffer(commands, &begin); r != VK_SUCCESS)
    return fail(vk_error("vkBeginCommandBuffer", r));
  dfn.cmd_bind_pipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  dfn.cmd_bind_descriptor_sets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_layout, 0, 1, &descriptor_set, 0,
                               nullptr);
  // The same rounding up as in check_limits: a width of 1921 dispatches 241 groups covering 1928
  // columns, so the last group can reach past the canvas. The size is fixed at recording, which
  // ties the renderer to one canvas size.
  dfn.cmd_dispatch(commands, (width + kGroupSide - 1) / kGroupSide, (height + kGroupSide - 1) / kGroupSide, 1);
  // The shader's writes become visible to the host's reads.
  const VkMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                                .srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT,
                                .dstAccessMask = VK_ACCESS_HOST_READ_BIT};
  dfn.cmd_pipeline_barrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier,
                           0, nullptr, 0, nullptr);
  if (VkResult r = dfn.end_command_buffer(commands); r != VK_SUCCESS) return fail(vk_error("vkEndCommandBuffer", r));
  return {};
}

// Requires `out` to be already shaped to width × height, and at most kGpuBackgroundMaxStops stops,
// since the copy below does not check. Every failure returns before the pixels of `out` are
// written, and each sets `lost`.
Status GpuBackground::Device::run(const GpuUniforms& uniforms, std::span<const GpuStop> stops, Canvas& out) {
  // Host writes before a submission are visible to it; the memory is coherent.
  std::memcpy(params_map, &uniforms, sizeof uniforms);
  // Clears the table first, so that a span shorter than the maximum leaves no stops of an earlier
  // draw behind it.
  std::memset(params_map + kStopsOffset, 0, kGpuBackgroundMaxStops * sizeof(GpuStop));
  std::memcpy(params_map + kStopsOffset, stops.data(), stops.size_bytes());
  // The fence is still signalled from the previous draw. Without the reset, the wait could return
  // at once and the old pixels would be copied.
  if (VkResult r = dfn.reset_fences(device, 1, &fence); r != VK_SUCCESS) {
    lost = true;
    return fail(vk_error("vkResetFences", r));
  }
  const VkSubmitInfo submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO, .commandBufferCount = 1, .pCommandBuffers = &commands};
  if (VkResult r = dfn.queue_submit(queue, 1, &submit, fence); r != VK_SUCCESS) {
    lost = true;
    return fail(vk_error("vkQueueSubmit", r));
  }
  // Set before the wait and cleared only after it succeeds, so both failing exits below leave it
  // true and the destructor knows that the work may still be running.
  in_flight = true;
  // A negative timeout becomes 0, a mere poll. Cast directly, -1 would turn into the largest
  // 64-bit value and wait practically forever.
  const std::uint64_t wait_ns = static_cast<std::uint64_t>(std::max<std::int64_t>(timeout.count(), 0));
  const VkResult r = dfn.wait_for_fences(device, 1, &fence, VK_TRUE, wait_ns);
  // The pixel buffer is not read here, because the shader may still be writing to it.
  if (r == VK_TIMEOUT) {
    lost = true;
    return fail(fmt::format("GPU readback timed out after {} — adapter may be hung or lost", duration_text(timeout)));
  }
  if (r != VK_SUCCESS) {
    lost = true;
    return fail(Error::msg(vk::result_name(r)).context("readback map failed"));
  }
  in_flight = false;
  // Without this, the CPU could read stale cache lines instead of what the shader wrote. The work
  // has ended by now, so a failure here still lets the destructor free everything.
  if (!pixels_coherent) {
    const VkMappedMemoryRange range{.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE,
                                    .memory = pixel_memory,
                                    .offset = 0,
                                    .size = VK_WHOLE_SIZE};
    if (VkResult ir = dfn.invalidate_mapped_memory_ranges(device, 1, &range); ir != VK_SUCCESS) {
      lost = true;
      return fail(Error::msg(vk::result_name(ir)).context("readback map failed"));
    }
  }
  // Rows are packed without padding in both the buffer and the canvas, so one copy moves the whole
  // picture.
  std::memcpy(out.pixels.data(), pixel_map, std::size_t{width} * height * 4);
  return {};
}

GpuBackground::GpuBackground(std::unique_ptr<Device> device) : device_(std::move(device)) {}
// Defined here because destroying the unique_ptr needs the complete Device type.
GpuBackground::~GpuBackground() = default;

Result<std::unique_ptr<GpuBackground>> GpuBackground::create(std::uint32_t width, std::uint32_t height,
                                                             GpuBackgroundOptions options) {
  // Checked first, so a disabled renderer never loads the Vulkan library.
  if (disabled_by_env()) return fail(std::string(kDisabledText));
  if (std::max(width, height) > kGpuBackgroundMaxSide)
    return fail(fmt::format(
        "requested background size {}x{} exceeds GPU texture limit ({}); falling back to CPU rasterisation", width,
        height, kGpuBackgroundMaxSide));
  auto d = std::make_unique<Device>();
  // Size and timeout must be set before the steps below: the limit checks, the pixel buffer and
  // the recorded dispatch all read them.
  d->width = width;
  d->height = height;
  d->timeout = options.timeout;
  // Each early return destroys `d`, which releases whatever the completed steps created. Failures
  // up to the choice of a device are reported as a missing adapter, later ones as a device that
  // could not be set up.
  if (auto s = d->open_instance(); !s) return fail(std::move(s.error()).context(std::string(kNoAdapterText)));
  if (auto s = d->pick_physical_device(); !s) return fail(std::move(s.error()).context(std::string(kNoAdapterText)));
  const std::string device_failure = fmt::format(
      "failed to create GPU device for background ({}x{}) — adapter may not support the required texture/buffer "
      "limits; CPU fallback will be used",
      width, height);
  if (auto s = d->check_limits(); !s) return fail(std::move(s.error()).context(device_failure));
  if (auto s = d->open_device(); !s) return fail(std::move(s.error()).context(device_failure));
  if (auto s = d->build_pipeline(); !s) return fail(std::move(s.error()).context(device_failure));
  return std::unique_ptr<GpuBackground>(new GpuBackground(std::move(d)));
}

Result<std::unique_ptr<BackgroundRenderer>> open_gpu_background(std::uint32_t width, std::uint32_t height) {
  auto gpu = GpuBackground::create(width, height);
  if (!gpu) return fail(std::move(gpu.error()));
  return std::unique_ptr<BackgroundRenderer>(std::move(*gpu));
}

bool GpuBackground::lost() const { return device_->lost; }

// The text lives inside the renderer's Device, so the pointer must not be kept longer than the
// renderer.
const char* GpuBackground::device_name() const { return device_->properties.deviceName; }

Result<BackgroundRenderer::Outcome> GpuBackground::draw(const BackgroundConfig& config, Canvas& out) {
  // After a device failure or a time-out (reported once, by that draw) the
  // device is never touched again: the CPU draws the rest of the render.
  if (device_->lost) return Outcome::not_supported;
  const float w = static_cast<float>(device_->width), h = static_cast<float>(device_->height);
  // Members not named here start at zero, and the branches below fill in only what their kind
  // uses.
  GpuUniforms u{.out_size = {w, h}};
  std::array<GpuStop, kGpuBackgroundMaxStops> stops{};
  if (const auto* solid = std::get_if<BackgroundConfig::Solid>(&config.kind)) {
    u.kind = 0;
    u.stop_count = 1;
    stops[0] = gpu_stop(parse_hex_color(solid->color), 0.0f);
  } else if (const auto* gradient = std::get_if<BackgroundConfig::Gradient>(&config.kind)) {
    const GradientConfig& g = gradient->gradient;
    // These are errors of one configuration, not of the device: `lost` stays false and the next
    // draw may succeed.
    if (g.stops.empty()) return fail("gradient must have at least one stop");
    if (g.stops.size() > kGpuBackgroundMaxStops)
      return fail(fmt::format("gradient has {} stops; max is {}", g.stops.size(), kGpuBackgroundMaxStops));
    for (std::size_t i = 0; i < g.stops.size(); ++i) {
      const float position = narrow_to_f32(g.stops[i].position);
      // Comparisons with NaN or infinities are not dependable on a GPU: such
      // gradients are the CPU's.
      if (!std::isfinite(position)) return Outcome::not_supported;
      stops[i] = gpu_stop(parse_hex_color(g.stops[i].color), position);
    }
    u.stop_count = static_cast<std::uint32_t>(g.stops.size());
    if (g.type == GradientKind::linear) {
      constexpr double kDegToRad = 0.017453292519943295;
      const double s = std::sin(g.angle * kDegToRad), c = std::cos(g.angle * kDegToRad);
      // Projects a point onto the direction (sin, -cos), with y growing downwards: 0 degrees
      // points up and 90 points right. On a 200 × 100 canvas, 90 degrees gives corner values of 0
      // and 200, so lo = 0 and range = 200; 0 degrees gives -100 and 0, so lo = -100 and range =
      // 100.
      auto p = [&](double x, double y) { return x * s - y * c; };
      const double W = device_->width, H = device_->height;
      const double corners[4] = {p(0, 0), p(W, 0), p(0, H), p(W, H)};
      const double lo = *std::min_element(corners, corners + 4);
      const double range = *std::max_element(corners, corners + 4) - lo;
      u.kind = 1;
      // An angle that gives no usable direction (NaN, infinite) draws t = 0
      // everywhere, as the CPU does.
      if (range > 0 && std::isfinite(range)) {
        u.dir[0] = narrow_to_f32(s);
        u.dir[1] = narrow_to_f32(-c);
        u.proj_origin[0] = narrow_to_f32(lo);
        u.proj_range = narrow_to_f32(std::max(range, 1e-6));
      } else {
        // `dir` and `proj_origin` keep their zeros, so every pixel projects to 0; the range is set
        // to 1 in place of an unusable value.
        u.proj_range = 1.0f;
      }
    } else {
      // The angle plays no part. The range reaches from the centre to a corner: a 200 × 100 canvas
      // has its centre at (100, 50) and a range of about 111.8.
      u.kind = 2;
      u.proj_origin[0] = w * 0.5f;
      u.proj_origin[1] = h * 0.5f;
      u.proj_range = std::max(std::sqrt(u.proj_origin[0] * u.proj_origin[0] + u.proj_origin[1] * u.proj_origin[1]), 1e-6f);
    }
  } else {
    // Any other kind, such as an image, is left to the CPU.
    return Outcome::not_supported;
  }
  // Done only once the configuration is accepted, so a refused or faulty one leaves the caller's
  // canvas as it was. `run` copies into it without checking its size.
  if (auto reshaped = out.reshape(device_->width, device_->height); !reshaped)
    return fail(std::move(reshaped.error()).context("background canvas"));
  // The whole fixed-size array is passed, unused entries being zero; `stop_count` tells how many
  // of them count.
  if (auto s = device_->run(u, stops, out); !s) return fail(std::move(s.error()));
  return Outcome::drawn;
}

}  // namespace tapeloom
