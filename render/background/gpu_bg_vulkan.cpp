/*
 * Resolves Vulkan functions by name in three stages, each needing what the one before produced.
 * load_loader opens the library and finds what is needed to create an instance; load_instance_fns
 * then completes that same table from the instance, and load_device_fns builds a second table from
 * a device. The caller creates the instance and the device between stages. A stage succeeds only
 * if each name it asks for is found, so callers can use those pointers without null checks.
 */
#include "render/background/gpu_bg_vulkan.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

#include <mutex>

namespace tapeloom::vk {
namespace {

// Fn is deduced from the member passed as `out`, so the cast follows that member's type. Nothing
// checks that `name` belongs to the member: the two must be kept paired by hand.
template <class Fn>
bool instance_fn(const InstanceFns& fns, VkInstance instance, const char* name, Fn& out) {
  // The lookup returns a generic function pointer, which must be cast back to its real signature
  // before it is called.
  out = reinterpret_cast<Fn>(fns.get_instance_proc_addr(instance, name));
  return out != nullptr;
}

// Needs get_device_proc_addr, which load_instance_fns fills. Pointers found this way are valid
// only for `device` and its child objects, so a second device needs a table of its own.
template <class Fn>
bool device_fn(const InstanceFns& fns, VkDevice device, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(fns.get_device_proc_addr(device, name));
  return out != nullptr;
}

}  // namespace

// Sets only get_instance_proc_addr and create_instance; the other members stay null until
// load_instance_fns runs. A failed open is remembered as well: later calls return the same error
// without trying dlopen again.
Result<InstanceFns> load_loader() {
  // Opened once: the loader and the drivers it opens stay for the process.
  static std::once_flag once;
  // Both statics are written only inside call_once, which makes concurrent callers wait and then
  // see the writes, so the reads below need no lock.
  static void* library = nullptr;
  static std::string open_error;
  std::call_once(once, [] {
    // RTLD_NOW makes unresolved symbols fail here instead of at a first call, and RTLD_LOCAL keeps
    // the library's symbols from resolving references in libraries loaded later.
    library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      // dlerror clears its message when read and may return null, so it is read once and checked
      // before it becomes a std::string.
      const char* why = dlerror();
      open_error = why ? why : "libvulkan.so.1: not found";
    }
  });
  if (!library) return fail(Error::msg(open_error).context("failed to open the Vulkan loader"));
  InstanceFns fns;
  // The one symbol taken with dlsym; the other functions are reached through it.
  fns.get_instance_proc_addr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
  if (!fns.get_instance_proc_addr) return fail("the Vulkan loader has no vkGetInstanceProcAddr");
  // vkCreateInstance is looked up with a null instance because it has to be callable before one
  // exists.
  if (!instance_fn(fns, VK_NULL_HANDLE, "vkCreateInstance", fns.create_instance))
    return fail("the Vulkan loader has no vkCreateInstance");
  return fns;
}

// `fns` must come from load_loader, since its get_instance_proc_addr is called unchecked. On
// failure the members before the missing name are already overwritten, so the table should not be
// used.
Status load_instance_fns(VkInstance instance, InstanceFns& fns) {
  // The chain stops at the first name not found.
  const bool ok =
      instance_fn(fns, instance, "vkDestroyInstance", fns.destroy_instance) &&
      instance_fn(fns, instance, "vkEnumeratePhysicalDevices", fns.enumerate_physical_devices) &&
      instance_fn(fns, instance, "vkGetPhysicalDeviceProperties", fns.get_physical_device_properties) &&
      instance_fn(fns, instance, "vkGetPhysicalDeviceQueueFamilyProperties",
                  fns.get_physical_device_queue_family_properties) &&
      instance_fn(fns, instance, "vkGetPhysicalDeviceMemoryProperties", fns.get_physical_device_memory_properties) &&
      instance_fn(fns, instance, "vkCreateDevice", fns.create_device) &&
      instance_fn(fns, instance, "vkGetDeviceProcAddr", fns.get_device_proc_addr);
  if (!ok) return fail("the Vulkan loader lacks an instance function");
  return {};
}

// The table is local, so a failure returns only the error and never a half-filled table. `d` is
// not destroyed on failure; it stays with the caller.
Result<DeviceFns> load_device_fns(const InstanceFns& fns, VkDevice d) {
  DeviceFns f;
  // A function added to DeviceFns needs a line here too: without one its member stays null and
  // this check still passes.
  const bool ok =
      device_fn(fns, d, "vkDestroyDevice", f.destroy_device) &&
      device_fn(fns, d, "vkGetDeviceQueue", f.get_device_queue) &&
      device_fn(fns, d, "vkDeviceWaitIdle", f.device_wait_idle) &&
      device_fn(fns, d, "vkCreateBuffer", f.create_buffer) &&
      device_fn(fns, d, "vkDestroyBuffer", f.destroy_buffer) &&
      device_fn(fns, d, "vkGetBufferMemoryRequirements", f.get_buffer_memory_requirements) &&
      device_fn(fns, d, "vkAllocateMemory", f.allocate_memory) &&
      device_fn(fns, d, "vkFreeMemory", f.free_memory) &&
      device_fn(fns, d, "vkBindBufferMemory", f.bind_buffer_memory) &&
      device_fn(fns, d, "vkMapMemory", f.map_memory) &&
      device_fn(fns, d, "vkUnmapMemory", f.unmap_memory) &&
      device_fn(fns, d, "vkInvalidateMappedMemoryRanges", f.invalidate_mapped_memory_ranges) &&
      device_fn(fns, d, "vkFlushMappedMemoryRanges", f.flush_mapped_memory_ranges) &&
      device_fn(fns, d, "vkCreateShaderModule", f.create_shader_module) &&
      device_fn(fns, d, "vkDestroyShaderModule", f.destroy_shader_module) &&
      device_fn(fns, d, "vkCreateDescriptorSetLayout", f.create_descriptor_set_layout) &&
      device_fn(fns, d, "vkDestroyDescriptorSetLayout", f.destroy_descriptor_set_layout) &&
      device_fn(fns, d, "vkCreatePipelineLayout", f.create_pipeline_layout) &&
      device_fn(fns, d, "vkDestroyPipelineLayout", f.destroy_pipeline_layout) &&
      device_fn(fns, d, "vkCreateComputePipelines", f.create_compute_pipelines) &&
      device_fn(fns, d, "vkDestroyPipeline", f.destroy_pipeline) &&
      device_fn(fns, d, "vkCreateDescriptorPool", f.create_descriptor_pool) &&
      device_fn(fns, d, "vkDestroyDescriptorPool", f.destroy_descriptor_pool) &&
      device_fn(fns, d, "vkAllocateDescriptorSets", f.allocate_descriptor_sets) &&
      device_fn(fns, d, "vkUpdateDescriptorSets", f.update_descriptor_sets) &&
      device_fn(fns, d, "vkCreateCommandPool", f.create_command_pool) &&
      device_fn(fns, d, "vkDestroyCommandPool", f.destroy_command_pool) &&
      device_fn(fns, d, "vkAllocateCommandBuffers", f.allocate_command_buffers) &&
      device_fn(fns, d, "vkBeginCommandBuffer", f.begin_command_buffer) &&
      device_fn(fns, d, "vkEndCommandBuffer", f.end_command_buffer) &&
      device_fn(fns, d, "vkCmdBindPipeline", f.cmd_bind_pipeline) &&
      device_fn(fns, d, "vkCmdBindDescriptorSets", f.cmd_bind_descriptor_sets) &&
      device_fn(fns, d, "vkCmdDispatch", f.cmd_dispatch) &&
      device_fn(fns, d, "vkCmdPipelineBarrier", f.cmd_pipeline_barrier) &&
      device_fn(fns, d, "vkCreateFence", f.create_fence) &&
      device_fn(fns, d, "vkDestroyFence", f.destroy_fence) &&
      device_fn(fns, d, "vkResetFences", f.reset_fences) &&
      device_fn(fns, d, "vkWaitForFences", f.wait_for_fences) &&
      device_fn(fns, d, "vkQueueSubmit", f.queue_submit);
  if (!ok) return fail("the Vulkan driver lacks a device function");
  return f;
}

std::string result_name(VkResult r) {
  switch (r) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED: return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_FRAGMENTED_POOL: return "VK_ERROR_FRAGMENTED_POOL";
    case VK_ERROR_OUT_OF_POOL_MEMORY: return "VK_ERROR_OUT_OF_POOL_MEMORY";
    // The cast makes fmt print a plain number. VK_INCOMPLETE, for one, has no case above and gives
    // "VkResult 5".
    default: return fmt::format("VkResult {}", static_cast<int>(r));
  }
}

}  // namespace tapeloom::vk
