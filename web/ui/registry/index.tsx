// The registry view. The shell mounts `RegistryView` lazily.
export { RegistryView } from './RegistryView';
