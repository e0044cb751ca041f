// The stepper: a run shown step by step.
export class Stepper {
  constructor(page) {
    this.page = page;
  }
  attach() {
    document.getElementById('panel-stepper').textContent = 'The stepper is not built yet.';
  }
}
