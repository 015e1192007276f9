// Stand-in until the side panel lands: draws nothing.
export function mountSidePanel(root, page) {
  void root;
  void page;
  return { update() {} };
}
