// Stand-in until the plot panel lands: draws nothing.
export function mountPlotPanel(root, page) {
  void root;
  void page;
  return { update() {} };
}
