// Entry of the station interface: one connection per tab, the header, and the
// panels, each of which reloads what it shows after every (re)connect.

import { StationClient, defaultStationUrl } from './ws_client.js';
import { startClock } from './clock.js';
import { ConnectionIndicator } from './connection.js';
import { StationPanel } from './station.js';
import { ElementsPanel } from './elements.js';
import { RemotePanel } from './remote.js';
import { TargetPanel } from './target.js';
import { PassesPanel } from './passes.js';
import { CataloguePanel } from './catalogue.js';
import { PassDetails } from './pass_details.js';
import { SkyPanel } from './sky.js';
import { PositionerPanel } from './positioner.js';
import { RadioPanel } from './radio.js';

function main() {
  const client = new StationClient(defaultStationUrl());
  // Tells the panels of this tab about changes, whether made here or
  // announced by the station from another tab.
  const bus = new EventTarget();
  const ctx = { client, bus, details: new PassDetails(client) };

  startClock();
  new ConnectionIndicator(ctx);
  const panels = [
    new StationPanel(ctx),
    new ElementsPanel(ctx),
    new RemotePanel(ctx),
    new TargetPanel(ctx),
    new SkyPanel(ctx),
    new PositionerPanel(ctx),
    new RadioPanel(ctx),
    new PassesPanel(ctx),
    new CataloguePanel(ctx),
  ];

  client.onOpen(() => {
    for (const panel of panels) {
      panel.load();
    }
  });
  client.start();
}

main();
