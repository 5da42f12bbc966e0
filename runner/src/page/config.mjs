// What the runner wrote into this run's extension for the masks' support of
// every document: the name its ops go by in this world (`key`), the
// binding it reports through and the token its reports open with, how long
// a changed box goes on being reported, how a mask hides, the answer for an
// element the page replaced, and the names of the events through which the
// support in the page's own world talks to it (`events`). The build puts
// them in place of `supportArg` in each script.
/* global supportArg */
export const { key, token, binding, quietMs, hides, replaced, events, specs: specsKey } = supportArg;
