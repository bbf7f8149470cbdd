// The file bridge over the development server's own file functions, called directly:
// real files, the host's rules, no HTTP in between.
import type { FileBridge } from '../../gamelink';
import { type UserFolders, listFolderFiltered, readFileRange, rootsFor, statFile } from '../../vite/bridgeFs';

export function nodeBridge(folders: UserFolders = { home: '/nonexistent', documents: '/nonexistent/Documents', localData: '/nonexistent/local' }): FileBridge {
  return {
    roots: () => rootsFor(folders),
    readDir: (p, filter) => listFolderFiltered(p, filter),
    stat: (p) => statFile(p),
    read: (p, offset, length) => readFileRange(p, offset, length),
  };
}
